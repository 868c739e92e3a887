// Host values to Variant.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bridge/log.h"
#include "values/array_index.h"
#include "values/napi_conversion.h"
#include "values/napi_exception.h"
#include "values/utf8_read.h"

namespace {

// The length of a key list; 0 when there is none or its length cannot be read (logged).
uint32_t listLength(napi_env env, napi_value list) {
    uint32_t length = 0;
    if (list == nullptr || !KESTREL_CALL(napi_get_array_length(env, list, &length))) {
        length = 0;
    }
    return length;
}

// Names among an attribute key list. The lists come back as arrays of keys; a set
// answers "is this key in the list" in constant time where a scan with strict equality
// per element would make objects cost the square of their property count. Keys of the
// property list are strings, so only the string elements can ever match.
std::unordered_set<std::string> keyListNames(napi_env env, napi_value list) {
    std::unordered_set<std::string> names;
    const uint32_t length = listLength(env, list);
    names.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
        napi_value key = nullptr;
        napi_valuetype type = napi_undefined;
        if (KESTREL_CALL(napi_get_element(env, list, i, &key)) && KESTREL_CALL(napi_typeof(env, key, &type)) &&
            type == napi_string) {
            names.insert(napiValueToString(env, key));
        }
    }
    return names;
}

// Reads one value for one conversion. Every engine call that can run the app's code (a
// getter, a Proxy trap, an inherited accessor) is checked: an exception it throws is
// taken and logged at once; a property whose reading threw is left out, and any other
// part that could not be read becomes Undefined. So a hostile value costs the app its
// own unreadable parts and nothing else: no exception is left for the next call to
// find. A value that cannot cross whole (past the budget or the depth limit, or holding
// itself) fails the conversion: reading stops and failure() tells why.
class Reader {
public:
    explicit Reader(napi_env env) : env(env) {}

    Variant read(napi_value value) {
        if (!spend(1)) {
            return Variant();
        }
        // Values come in runs of one kind (an array of numbers, say): after a number, a
        // value is first read as a number, which also tells that it is one, in one call
        // instead of two. Any other answer than napi_ok means "not a number", and the
        // kind is asked for as usual.
        double number = 0;
        if (lastWasNumber && napi_get_value_double(env, value, &number) == napi_ok) {
            return Variant(number);
        }
        napi_valuetype type = napi_external;
        KESTREL_CALL(napi_typeof(env, value, &type));
        lastWasNumber = type == napi_number;
        switch (type) {
            case napi_undefined:
                return Variant();
            case napi_null:
                return Variant(static_cast<void*>(nullptr));
            case napi_boolean: {
                bool b = false;
                return KESTREL_CALL(napi_get_value_bool(env, value, &b)) ? Variant(b) : Variant();
            }
            case napi_number: {
                double d = 0;
                return KESTREL_CALL(napi_get_value_double(env, value, &d)) ? Variant(d) : Variant();
            }
            case napi_string:
                return Variant(napiValueToString(env, value));
            case napi_function:
                return Variant();
            case napi_object:
                return readObject(value);
            default:
                KESTREL_LOG(". fromNAPIValue: type[%{public}d] not supported", static_cast<int>(type));
                return Variant();
        }
    }

    // Whatever is still pending once the conversion is over (nothing, if every read
    // above took its own) is taken too.
    void finish() { takePending(); }

    bool failed() const { return hasFailed; }
    const Error& failure() const { return failureRecord; }

private:
    // ok is the outcome of one read; on failure an exception it left is taken and logged.
    bool checked(bool ok) {
        if (!ok) {
            takePending();
        }
        return ok;
    }

    void takePending() {
        std::string text;
        if (takeHostException(env, &text)) {
            KESTREL_LOG(". fromNAPIValue: reading the value threw, read as undefined: %{public}s", text.c_str());
        }
    }

    // Ends the conversion: the first failure is the one reported.
    void fail(const char* code, const std::string& message) {
        if (!hasFailed) {
            hasFailed = true;
            failureRecord = Error(code, message);
            KESTREL_LOG(". fromNAPIValue: %{public}s", message.c_str());
        }
    }

    // Counts one value against the conversion's budget (value_limits.h).
    bool spend(size_t cost) {
        if (!hasFailed && cost <= budget - spent) {
            spent += cost;
            return true;
        }
        failTooLarge();
        return false;
    }

    // Whether count more values could still be read: a key or element list longer than
    // that fails the conversion before any of it is read.
    bool roomFor(size_t count) {
        if (!hasFailed && count <= budget - spent) {
            return true;
        }
        failTooLarge();
        return false;
    }

    void failTooLarge() {
        fail(kErrorCodeValueTooLarge, "value too large to cross whole: more than " + std::to_string(budget) +
                                          " units (a value 1, an object or array " +
                                          std::to_string(kContainerCost + 1) + ")");
    }

    Variant readObject(napi_value value) {
        bool isArrayBuffer = false;
        KESTREL_CALL(napi_is_arraybuffer(env, value, &isArrayBuffer));
        if (isArrayBuffer) {
            void* data = nullptr;
            size_t length = 0;
            if (!KESTREL_CALL(napi_get_arraybuffer_info(env, value, &data, &length))) {
                length = 0;
            }
            return Variant(ArrayBuffer(data, length));
        }
        if (!spend(kContainerCost) || !enter(value)) {
            return Variant();
        }
        Variant result;
        bool isArray = false;
        KESTREL_CALL(napi_is_array(env, value, &isArray));
        if (isArray) {
            result = readArray(value);
        } else {
            result = readProperties(value);
        }
        path.pop_back();
        return result;
    }

    // Pushes value on the path unless it is already on it (a cycle) or the path is too deep.
    bool enter(napi_value value) {
        if (path.size() >= kMaxValueDepth) {
            fail(kErrorCodeValueTooLarge,
                 "value nested deeper than " + std::to_string(kMaxValueDepth) + " levels cannot cross");
            return false;
        }
        for (napi_value seen : path) {
            bool same = false;
            if (KESTREL_CALL(napi_strict_equals(env, seen, value, &same)) && same) {
                fail(kErrorCodeValueNotCloneable, "value holds itself (a cycle) and cannot cross");
                return false;
            }
        }
        path.push_back(value);
        return true;
    }

    // The index a key of an array's own key list names, if it names one below length.
    bool indexOfKey(napi_value key, uint32_t length, uint32_t& index) {
        napi_valuetype type = napi_undefined;
        if (!KESTREL_CALL(napi_typeof(env, key, &type))) {
            return false;
        }
        bool found = false;
        if (type == napi_number) {
            double number = 0;
            found = KESTREL_CALL(napi_get_value_double(env, key, &number)) && arrayIndexFromNumber(number, index);
        } else if (type == napi_string) {
            found = arrayIndexFromString(napiValueToString(env, key), index);
        }
        return found && index < length;
    }

    // The array's own keys, numbers kept, under filter, and how many; null and 0 when they
    // could not be read.
    napi_value ownKeys(napi_value array, napi_key_filter filter, uint32_t& count) {
        napi_value keys = nullptr;
        if (!checked(KESTREL_CALL(napi_get_all_property_names(env, array, napi_key_own_only, filter,
                                                              napi_key_keep_numbers, &keys)))) {
            keys = nullptr;
        }
        count = listLength(env, keys);
        return keys;
    }

    // Whether every index below length is an own element, told by the array's enumerable
    // own keys (the list engines keep ready): indices come first in a key list, ascending
    // and each once, so when the key at length - 1 is that index, all below it are there.
    bool isDense(napi_value array, uint32_t length) {
        uint32_t count = 0;
        napi_value keys = ownKeys(array, static_cast<napi_key_filter>(napi_key_enumerable | napi_key_skip_symbols),
                                  count);
        napi_value last = nullptr;
        uint32_t index = 0;
        return keys != nullptr && count >= length && KESTREL_CALL(napi_get_element(env, keys, length - 1, &last)) &&
               indexOfKey(last, length, index) && index == length - 1;
    }

    // Whether anything on the array's prototype chain has an element: then an element
    // the array answers for may not be its own. Told by the chain's own keys, numbers
    // kept, so indices are the number keys; asked once per prototype a conversion meets.
    bool chainHasElements(napi_value array) {
        napi_value proto = nullptr;
        if (!checked(KESTREL_CALL(napi_get_prototype(env, array, &proto)))) {
            return true;
        }
        bool same = false;
        if (lastProto != nullptr && KESTREL_CALL(napi_strict_equals(env, lastProto, proto, &same)) && same) {
            return lastProtoHasElements;
        }
        napi_valuetype type = napi_undefined;
        bool hasElements = false;
        napi_value keys = nullptr;
        uint32_t count = 0;
        if (!KESTREL_CALL(napi_typeof(env, proto, &type))) {
            hasElements = true;
        } else if (type == napi_object) {
            if (!checked(KESTREL_CALL(napi_get_all_property_names(env, proto, napi_key_include_prototypes,
                                                                  napi_key_skip_symbols, napi_key_keep_numbers,
                                                                  &keys))) ||
                !KESTREL_CALL(napi_get_array_length(env, keys, &count))) {
                hasElements = true;
            }
            for (uint32_t i = 0; i < count && !hasElements; ++i) {
                napi_value key = nullptr;
                hasElements = !KESTREL_CALL(napi_get_element(env, keys, i, &key)) ||
                              !KESTREL_CALL(napi_typeof(env, key, &type)) || type == napi_number;
            }
        }
        lastProto = proto;
        lastProtoHasElements = hasElements;
        return hasElements;
    }

    // Reads elements by index while each is there, up to length; returns the index of
    // the first hole (length when there is none). With nothing on the prototype chain
    // holding elements, an element the array answers for is its own. Only an element
    // that reads as undefined may be a hole, so only then is the array asked.
    uint32_t readLeadingElements(napi_value value, uint32_t length, Array& array) {
        // Room for what the array is likely to hold, within what one conversion reads.
        array.reserve(std::min<size_t>(length, budget - spent));
        for (uint32_t i = 0; i < length && !hasFailed; ++i) {
            napi_value element = nullptr;
            bool got = checked(KESTREL_CALL(napi_get_element(env, value, i, &element)));
            Variant read = got ? this->read(element) : Variant();
            bool has = true;
            if (read.getType() == VariantType::Undefined &&
                (!checked(KESTREL_CALL(napi_has_element(env, value, i, &has))) || !has)) {
                // A hole costs nothing: what reading it spent goes back.
                if (got && !hasFailed) {
                    spent -= 1;
                }
                return i;
            }
            array.push(std::move(read));
        }
        return length;
    }

    // Only the elements that exist are read, so the work follows what the array holds
    // and not what its length says; holes stay holes. A long array is read by index up
    // to its first hole, the rest (if any) through its own keys; a short one by index
    // when its keys show it has no holes, else through its own keys.
    // proxied: an array behind a Proxy, whose length is its "length" property.
    Variant readArray(napi_value value, bool proxied = false) {
        Array array;
        uint32_t length = 0;
        napi_value lengthValue = nullptr;
        if (proxied ? !checked(KESTREL_CALL(napi_get_named_property(env, value, "length", &lengthValue))) ||
                          !KESTREL_CALL(napi_get_value_uint32(env, lengthValue, &length))
                    : !KESTREL_CALL(napi_get_array_length(env, value, &length))) {
            length = 0;
        }
        if (length >= kLongArray && !chainHasElements(value)) {
            uint32_t hole = readLeadingElements(value, length, array);
            if (hole < length && !hasFailed) {
                readPresentElements(value, length, array, hole + 1);
            }
        } else if (length != 0 && isDense(value, length)) {
            for (uint32_t i = 0; i < length && !hasFailed; ++i) {
                napi_value element = nullptr;
                bool got = checked(KESTREL_CALL(napi_get_element(env, value, i, &element)));
                array.push(got ? read(element) : Variant());
            }
        } else if (length != 0) {
            readPresentElements(value, length, array, 0);
        }
        array.setLength(length);
        return Variant(std::move(array));
    }

    // The present elements from index from on, through the array's own keys.
    void readPresentElements(napi_value value, uint32_t length, Array& array, uint32_t from) {
        uint32_t keyCount = 0;
        napi_value keys = ownKeys(value, napi_key_skip_symbols, keyCount);
        std::vector<std::pair<uint32_t, napi_value>> present;
        present.reserve(keyCount);
        for (uint32_t i = 0; i < keyCount; ++i) {
            napi_value key = nullptr;
            uint32_t index = 0;
            if (KESTREL_CALL(napi_get_element(env, keys, i, &key)) && indexOfKey(key, length, index) &&
                index >= from) {
                present.emplace_back(index, key);
            }
        }
        if (!roomFor(present.size())) {
            return;
        }
        sortByIndex(present);
        for (const auto& entry : present) {
            if (hasFailed) {
                break;
            }
            napi_value element = nullptr;
            bool got = checked(KESTREL_CALL(napi_get_property(env, value, entry.second, &element)));
            array.set(entry.first, got ? read(element) : Variant());
        }
    }

    napi_value attributeKeys(napi_value object, napi_key_filter filter) {
        napi_value keys = nullptr;
        checked(KESTREL_CALL(napi_get_all_property_names(env, object, napi_key_include_prototypes, filter,
                                                         napi_key_numbers_to_strings, &keys)));
        return keys;
    }

    // The attribute flags of each of the keys to read, in key order. A property's flags
    // are the attribute lists it is named in. Nearly every object an app hands over has
    // only ordinary properties (writable, enumerable, configurable), which one list
    // shows: when the list of names with all three attributes starts with the keys to
    // read, element by element, each of them is in all three lists. Otherwise each key is
    // looked up in the three lists.
    std::vector<uint8_t> attributesOf(napi_value object, const std::vector<napi_value>& keys) {
        constexpr uint8_t kOrdinary = uint32_t(Writable) | uint32_t(Enumerable) | uint32_t(Configurable);
        napi_value ordinary = attributeKeys(
            object, static_cast<napi_key_filter>(napi_key_writable | napi_key_enumerable | napi_key_configurable |
                                                 napi_key_skip_symbols));
        if (listLength(env, ordinary) >= keys.size()) {
            bool same = true;
            for (uint32_t i = 0; i < keys.size() && same; ++i) {
                napi_value name = nullptr;
                same = KESTREL_CALL(napi_get_element(env, ordinary, i, &name)) &&
                       KESTREL_CALL(napi_strict_equals(env, keys[i], name, &same)) && same;
            }
            if (same) {
                return std::vector<uint8_t>(keys.size(), kOrdinary);
            }
        }
        std::unordered_set<std::string> writable = keyListNames(env, attributeKeys(object, napi_key_writable));
        std::unordered_set<std::string> enumerable = keyListNames(env, attributeKeys(object, napi_key_enumerable));
        std::unordered_set<std::string> configurable = keyListNames(env, attributeKeys(object, napi_key_configurable));
        std::vector<uint8_t> attributes(keys.size(), 0);
        for (uint32_t i = 0; i < keys.size(); ++i) {
            napi_valuetype type = napi_undefined;
            if (!KESTREL_CALL(napi_typeof(env, keys[i], &type)) || type != napi_string) {
                continue;
            }
            const std::string name = napiValueToString(env, keys[i]);
            uint32_t flags = 0;
            if (writable.count(name) != 0) {
                flags |= Writable;
            }
            if (enumerable.count(name) != 0) {
                flags |= Enumerable;
            }
            if (configurable.count(name) != 0) {
                flags |= Configurable;
            }
            attributes[i] = static_cast<uint8_t>(flags);
        }
        return attributes;
    }

    // Whether an object that is no array to the engine (napi_is_array) is one to the
    // app: an array behind a Proxy, as state-management libraries wrap them, for which
    // the environment's Array.isArray answers true. Asked only of objects whose keys
    // are none or start with index 0, so plain objects cost nothing more.
    bool isProxiedArray(napi_value value) {
        if (arrayIsArray == nullptr) {
            napi_value global = nullptr;
            napi_value arrayConstructor = nullptr;
            if (!KESTREL_CALL(napi_get_global(env, &global)) ||
                !checked(KESTREL_CALL(napi_get_named_property(env, global, "Array", &arrayConstructor))) ||
                !checked(KESTREL_CALL(napi_get_named_property(env, arrayConstructor, "isArray", &arrayIsArray)))) {
                arrayIsArray = nullptr;
                return false;
            }
        }
        napi_value receiver = nullptr;
        napi_value answer = nullptr;
        bool result = false;
        return KESTREL_CALL(napi_get_undefined(env, &receiver)) &&
               checked(KESTREL_CALL(napi_call_function(env, receiver, arrayIsArray, 1, &value, &answer))) &&
               KESTREL_CALL(napi_get_value_bool(env, answer, &result)) && result;
    }

    // Every key list is read before the first property, whose getter may change them.
    // An object with more keys than the budget can still read fails before its keys are
    // read; one whose keys cannot be listed (a Proxy whose ownKeys trap throws) becomes
    // Undefined; a property whose reading throws is left out.
    Variant readProperties(napi_value value) {
        Object object;
        napi_value keyList = nullptr;
        if (!checked(KESTREL_CALL(napi_get_property_names(env, value, &keyList)))) {
            return Variant();
        }
        const uint32_t keyCount = listLength(env, keyList);
        std::vector<napi_value> keys(std::min<size_t>(keyCount, 1), nullptr);
        if (keyCount != 0) {
            KESTREL_CALL(napi_get_element(env, keyList, 0, &keys[0]));
        }
        if ((keyCount == 0 || napiValueToString(env, keys[0]) == "0") && isProxiedArray(value)) {
            return readArray(value, true);
        }
        if (!roomFor(keyCount)) {
            return Variant();
        }
        keys.resize(keyCount, nullptr);
        for (uint32_t i = 1; i < keys.size(); ++i) {
            KESTREL_CALL(napi_get_element(env, keyList, i, &keys[i]));
        }
        std::vector<uint8_t> attributes = attributesOf(value, keys);
        object.getProperties().reserve(keys.size());
        for (uint32_t i = 0; i < keys.size() && !hasFailed; ++i) {
            napi_value element = nullptr;
            if (!checked(KESTREL_CALL(napi_get_property(env, value, keys[i], &element)))) {
                continue;
            }
            ObjectProperty property(Variant(napiValueToString(env, keys[i])), read(element));
            property.setAttrs(static_cast<ObjectPropertyAttributes>(attributes[i]));
            object.addProperty(std::move(property));
        }
        return Variant(std::move(object));
    }

    // Arrays at least this long are read by index without a look at their keys first.
    static constexpr uint32_t kLongArray = 64;

    napi_env env;
    napi_value lastProto = nullptr;
    bool lastProtoHasElements = true;
    napi_value arrayIsArray = nullptr;
    std::vector<napi_value> path;
    const size_t budget = maxValueCost();
    size_t spent = 0;
    bool hasFailed = false;
    Error failureRecord;
    bool lastWasNumber = false;
};

}  // namespace

Variant fromNAPIValue(napi_env env, napi_value value) {
    Reader reader(env);
    Variant result = reader.read(value);
    reader.finish();
    if (reader.failed()) {
        return Variant(reader.failure());
    }
    return result;
}

std::string napiValueToString(napi_env env, napi_value value) {
    return readUtf8([env, value](char* buffer, size_t size, size_t* written) {
        return KESTREL_CALL(napi_get_value_string_utf8(env, value, buffer, size, written));
    });
}

bool readStringProperty(napi_env env, napi_value object, const char* name, std::string& out) {
    napi_value prop = nullptr;
    if (!KESTREL_CALL(napi_get_named_property(env, object, name, &prop))) {
        std::string text;
        if (takeHostException(env, &text)) {
            KESTREL_LOG(". reading property %{public}s threw, left out: %{public}s", name, text.c_str());
        }
        return false;
    }
    napi_valuetype propType = napi_undefined;
    if (!KESTREL_CALL(napi_typeof(env, prop, &propType))) {
        return false;
    }
    if (propType != napi_string) {
        return false;
    }
    out = napiValueToString(env, prop);
    return true;
}

bool errorFromNAPIValue(napi_env env, napi_value value, Error& out) {
    napi_valuetype valueType = napi_undefined;
    if (!KESTREL_CALL(napi_typeof(env, value, &valueType)) || valueType != napi_object) {
        return false;
    }
    napi_value global = nullptr;
    napi_value errorConstructor = nullptr;
    bool isError = false;
    if (!KESTREL_CALL(napi_get_global(env, &global)) ||
        !KESTREL_CALL(napi_get_named_property(env, global, "Error", &errorConstructor)) ||
        !KESTREL_CALL(napi_instanceof(env, value, errorConstructor, &isError)) || !isError) {
        // instanceof runs the app's Symbol.hasInstance and Proxy traps.
        takeHostException(env);
        return false;
    }
    out.code = kErrorCodeDefault;
    out.message = kErrorMessageUnknown;
    readStringProperty(env, value, "code", out.code);
    readStringProperty(env, value, "message", out.message);
    return true;
}

Error makeBridgeErrorFromStatus(napi_env env, napi_status status, const char* message) {
    Error err = makeBridgeError(message);
    if (status == napi_pending_exception) {
        std::string text;
        if (takeHostException(env, &text)) {
            err.message += ": " + text;
        }
    }
    return err;
}
