// The one way both engines' values are read into a Variant: what a reading spends
// (ReadingPolicy), how objects met twice are told (a Map of the sending engine, kept for
// the length of one reading), how buffers and views are copied (their bytes in one
// piece), and how arrays are walked (only the elements that exist). Engine-free: an
// engine's reader derives from ValueReader<itself, its value handle> and supplies the
// engine calls below; what differs by engine (how a kind is told, how an object's
// properties and a function are read) stays in its own file.
//
// Engine calls the derived reader supplies (each logs a failed platform call, and takes
// an exception a call that can run the value's code left, as its own reading requires):
//   Variant readValue(Value)               the value of its kind; objects through readObject
//   bool makeIdentityMap(Value& map, Value& get, Value& set)
//   bool call(Value fn, Value receiver, size_t argc, Value* argv, Value* result)
//   bool numberOf(Value, double&)          silently false for anything but a number
//   bool makeUint32(uint32_t, Value&)
//   bool isArrayBuffer(Value), isTypedArray(Value), isDataView(Value), isArray(Value)
//   bool lengthIsClaimed(Value)            an array (to isArray) the engine does not hold
//                                          as one, whose length only its property claims
//   bool bufferInfo(Value, void*&, size_t&)
//   bool isDetached(Value buffer, bool&)
//   bool typedArrayInfo(Value, uint32_t& kind, size_t& length, Value& buffer, size_t& offset)
//   bool dataViewInfo(Value, size_t& length, Value& buffer, size_t& offset)
//   Variant readProperties(Value, uint32_t id)
//   bool arrayLength(Value, bool proxied, uint32_t&)
//   bool getElement(Value, uint32_t, Value&), hasElement(Value, uint32_t, bool&)
//   bool getProperty(Value object, Value key, Value&)
//   Value ownKeys(Value, bool enumerableOnly, uint32_t& count)   numbers kept, no symbols
//   bool listElement(Value list, uint32_t, Value&)
//   KeyKind keyKind(Value key, double& number, std::string& text)  a number or a string
//                                                                   key read out
//   bool prototypeOf(Value, Value&), same(Value, Value)
//   Value chainKeys(Value proto, uint32_t& count, bool& ok)   keys of an object prototype
//                                          and its chain, numbers kept; null for no prototype
//   void logNoIdentity()
#ifndef KESTREL_VALUES_VALUE_READER_H
#define KESTREL_VALUES_VALUE_READER_H

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "bridge/error.h"
#include "values/array_index.h"
#include "values/containers.h"
#include "values/reading_policy.h"

// What a property key is, as the engines tell it.
enum class KeyKind : uint8_t { Unknown, Number, String, Other };

template <typename Engine, typename Value>
class ValueReader {
public:
    explicit ValueReader(const char* name) : policy(name) {}

    Variant read(Value value) {
        if (!policy.spend(1)) {
            return Variant();
        }
        return engine().readValue(value);
    }

    // The value, or (failed()) nothing: a copy that finds no memory on the way refuses
    // the value as one past a limit does, instead of throwing through the engine.
    Variant readWhole(Value value) {
        try {
            return read(value);
        } catch (const std::bad_alloc&) {
            policy.failNoMemory("a copy of the value");
            return Variant();
        }
    }

    bool failed() const { return policy.failed(); }
    const Error& failure() const { return policy.failure(); }

protected:
    // An object met earlier in this value is not read again: it arrives as that object.
    // A new one gets its id before its contents are read, so a value that holds itself
    // arrives holding itself.
    Variant readObject(Value value) {
        const uint32_t seen = idOf(value);
        if (seen != 0) {
            return Variant(SharedRef{seen});
        }
        if (!policy.enter()) {
            return Variant();
        }
        Variant result = readContainer(value, remember(value));
        policy.leave();
        return result;
    }

    ReadingPolicy policy;

private:
    Engine& engine() { return static_cast<Engine&>(*this); }

    // The sending engine's Map, made at the first object; without it (logged) every
    // object counts as new, and a cycle then ends at the depth limit.
    bool identityReady() {
        if (!identityTried) {
            identityTried = true;
            if (!engine().makeIdentityMap(identity, identityGet, identitySet)) {
                engine().logNoIdentity();
                identity = Value();
            }
        }
        return identity != Value();
    }

    // The id of an object met earlier in this value; 0 for a new one. The Map lives in
    // the engine, where the value's own code might reach it, so what it answers is
    // checked to be an id this reading gave.
    uint32_t idOf(Value object) {
        Value found = Value();
        double number = 0;
        if (!identityReady() || !engine().call(identityGet, identity, 1, &object, &found) ||
            !engine().numberOf(found, number) || !policy.isId(number)) {
            return 0;
        }
        return static_cast<uint32_t>(number);
    }

    // Gives a newly met object its id.
    uint32_t remember(Value object) {
        const uint32_t id = policy.newId();
        Value args[2] = {object, Value()};
        Value ignored = Value();
        if (identity != Value() && engine().makeUint32(id, args[1])) {
            engine().call(identitySet, identity, 2, args, &ignored);
        }
        return id;
    }

    Variant readContainer(Value value, uint32_t id) {
        if (engine().isArrayBuffer(value)) {
            return readBuffer(value, id);
        }
        if (engine().isTypedArray(value)) {
            return readView(value, id, false);
        }
        if (engine().isDataView(value)) {
            return readView(value, id, true);
        }
        if (!policy.spend(kContainerCost)) {
            return Variant();
        }
        return engine().isArray(value) ? readArray(value, id, engine().lengthIsClaimed(value))
                                       : engine().readProperties(value, id);
    }

    // The bytes of a buffer, copied in one piece.
    Variant readBuffer(Value value, uint32_t id) {
        void* data = nullptr;
        size_t length = 0;
        if (!engine().bufferInfo(value, data, length)) {
            length = 0;
        }
        if (!policy.spendBytes(length)) {
            return Variant();
        }
        // Within the byte limit a copy may still find no memory; that is told, not thrown
        // through the engine's callback.
        try {
            ArrayBuffer buffer(data, length);
            buffer.setId(id);
            return Variant(std::move(buffer));
        } catch (const std::bad_alloc&) {
            policy.failNoMemory("a copy of " + std::to_string(length) + " bytes");
            return Variant();
        }
    }

    // A typed array or DataView: its kind and place, on its buffer (an ArrayBuffer met
    // earlier in this value, or a new one). A view on shared memory (a SharedArrayBuffer)
    // cannot be copied as what it is: the copy would no longer be shared.
    Variant readView(Value value, uint32_t id, bool dataView) {
        uint32_t kind = TypedArray::DataView;
        size_t length = 0;
        Value buffer = Value();
        size_t offset = 0;
        if (dataView ? !engine().dataViewInfo(value, length, buffer, offset)
                     : !engine().typedArrayInfo(value, kind, length, buffer, offset) || kind >= TypedArray::DataView) {
            return Variant();
        }
        if (!engine().isArrayBuffer(buffer)) {
            policy.fail(kErrorCodeValueNotCloneable, "a view on shared memory cannot cross");
            return Variant();
        }
        if (!viewFits(buffer, static_cast<TypedArray::Kind>(kind), length, offset)) {
            return Variant();
        }
        const uint32_t seen = idOf(buffer);
        Variant bytes = seen != 0 ? Variant(SharedRef{seen}) : readBuffer(buffer, remember(buffer));
        if (policy.failed() || bytes.getType() == VariantType::Undefined) {
            return Variant();
        }
        TypedArray view(static_cast<TypedArray::Kind>(kind), std::move(bytes), offset, length);
        view.setId(id);
        return Variant(std::move(view));
    }

    // A view whose buffer was detached, or shrank (a resizable one) below the view's
    // end, has nothing to copy: what it would show is gone. Its place (as the engine
    // reports it) is checked against its buffer as it is now, and such a view is refused,
    // as a structured clone refuses it.
    bool viewFits(Value buffer, TypedArray::Kind kind, size_t length, size_t offset) {
        void* data = nullptr;
        size_t bufferLength = 0;
        if (!engine().bufferInfo(buffer, data, bufferLength)) {
            bufferLength = 0;
        }
        // Only an empty buffer can be a detached one.
        bool detached = false;
        if (bufferLength == 0 && (!engine().isDetached(buffer, detached) || detached)) {
            policy.fail(kErrorCodeValueNotCloneable, "a view on a detached buffer cannot cross");
            return false;
        }
        const uint64_t end = uint64_t(offset) + uint64_t(length) * TypedArray::elementSize(kind);
        if (end > bufferLength) {
            policy.fail(kErrorCodeValueNotCloneable, "a view out of its buffer's bounds cannot cross");
            return false;
        }
        return true;
    }

protected:
    // Only the elements that exist are read, so the work follows what the array holds
    // and not what its length says; holes stay holes. While nothing on the prototype
    // chain holds an element (told once per prototype a reading meets), an array is read
    // by index up to its first hole and the rest (if any) through its own keys; else by
    // index when its keys show it has no holes, or through its own keys.
    // proxied: an array behind a Proxy (or any object the engine does not hold as an
    // array), whose length is only what its "length" property claims. A claim longer
    // than the budget has left is refused before any element is read: what answers for
    // the elements is code, and reading them all could take as long as it likes. An
    // engine's own array holds its length as it is, and holes cost nothing.
    Variant readArray(Value value, uint32_t id, bool proxied) {
        Array array;
        array.setId(id);
        uint32_t length = 0;
        if (!engine().arrayLength(value, proxied, length)) {
            length = 0;
        }
        if (proxied && !policy.roomFor(length)) {
            return Variant();
        }
        if (length != 0 && !chainHasElements(value)) {
            uint32_t hole = readLeadingElements(value, length, array);
            if (hole < length && !policy.failed()) {
                readPresentElements(value, length, array, hole + 1);
            }
        } else if (length != 0 && isDense(value, length)) {
            for (uint32_t i = 0; i < length && !policy.failed(); ++i) {
                Value element = Value();
                bool got = engine().getElement(value, i, element);
                array.push(got ? read(element) : Variant());
            }
        } else if (length != 0) {
            readPresentElements(value, length, array, 0);
        }
        array.setLength(length);
        return Variant(std::move(array));
    }

private:
    // The index a key of an array's own key list names, if it names one below length.
    bool indexOfKey(Value key, uint32_t length, uint32_t& index) {
        double number = 0;
        std::string text;
        const KeyKind kind = engine().keyKind(key, number, text);
        const bool found = (kind == KeyKind::Number && arrayIndexFromNumber(number, index)) ||
                           (kind == KeyKind::String && arrayIndexFromString(text, index));
        return found && index < length;
    }

    // Whether every index below length is an own element, told by the enumerable own
    // keys (the list engines keep ready): indices come first in a key list, ascending and
    // each once, so when the key at length - 1 is that index, all below it are there.
    bool isDense(Value array, uint32_t length) {
        uint32_t count = 0;
        Value keys = engine().ownKeys(array, true, count);
        Value last = Value();
        uint32_t index = 0;
        return keys != Value() && count >= length && engine().listElement(keys, length - 1, last) &&
               indexOfKey(last, length, index) && index == length - 1;
    }

    // Whether anything on the array's prototype chain has an element: then an element
    // the array answers for may not be its own. Asked once per prototype a reading meets.
    bool chainHasElements(Value array) {
        Value proto = Value();
        if (!engine().prototypeOf(array, proto)) {
            return true;
        }
        if (lastProto != Value() && engine().same(lastProto, proto)) {
            return lastProtoHasElements;
        }
        lastProto = proto;
        lastProtoHasElements = chainKeysHoldIndex(proto);
        return lastProtoHasElements;
    }

    // Indices are the number keys of a key list whose numbers were kept; a chain that
    // cannot be listed counts as holding some.
    bool chainKeysHoldIndex(Value proto) {
        uint32_t count = 0;
        bool ok = true;
        Value keys = engine().chainKeys(proto, count, ok);
        for (uint32_t i = 0; ok && i < count; ++i) {
            Value key = Value();
            double number = 0;
            std::string text;
            const KeyKind kind =
                engine().listElement(keys, i, key) ? engine().keyKind(key, number, text) : KeyKind::Unknown;
            ok = kind == KeyKind::Other || kind == KeyKind::String;
        }
        return !ok;
    }

    // Reads elements by index while each is there, up to length; returns the index of
    // the first hole (length when there is none). With nothing on the prototype chain
    // holding elements, an element the array answers for is its own. Only an element
    // that reads as undefined may be a hole, so only then is the array asked.
    uint32_t readLeadingElements(Value value, uint32_t length, Array& array) {
        // Room for what the array is likely to hold, within what one reading takes.
        array.reserve(std::min<size_t>(length, policy.left()));
        for (uint32_t i = 0; i < length && !policy.failed(); ++i) {
            Value element = Value();
            bool got = engine().getElement(value, i, element);
            Variant read = got ? this->read(element) : Variant();
            bool has = true;
            if (read.getType() == VariantType::Undefined && (!engine().hasElement(value, i, has) || !has)) {
                // A hole costs nothing: what reading it spent goes back.
                if (got) {
                    policy.refund(1);
                }
                return i;
            }
            array.push(std::move(read));
        }
        return length;
    }

    // The present elements from index from on, through the array's own keys.
    void readPresentElements(Value value, uint32_t length, Array& array, uint32_t from) {
        uint32_t keyCount = 0;
        Value keys = engine().ownKeys(value, false, keyCount);
        // What is kept of the key list stays within what the budget could still read: a
        // list longer than that (as a Proxy may claim) is refused without a copy of it.
        std::vector<std::pair<uint32_t, Value>> present;
        present.reserve(std::min<size_t>(keyCount, policy.left()));
        for (uint32_t i = 0; i < keyCount && present.size() <= policy.left(); ++i) {
            Value key = Value();
            uint32_t index = 0;
            if (engine().listElement(keys, i, key) && indexOfKey(key, length, index) && index >= from) {
                present.emplace_back(index, key);
            }
        }
        if (!policy.roomFor(present.size())) {
            return;
        }
        sortByIndex(present);
        for (const auto& entry : present) {
            if (policy.failed()) {
                break;
            }
            Value element = Value();
            bool got = engine().getProperty(value, entry.second, element);
            array.set(entry.first, got ? read(element) : Variant());
        }
    }

    bool identityTried = false;
    Value identity = Value();
    Value identityGet = Value();
    Value identitySet = Value();
    Value lastProto = Value();
    bool lastProtoHasElements = true;
};

#endif
