// Script values to Variant.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "bridge/log.h"
#include "bridge/runtime.h"
#include "values/array_index.h"
#include "values/jsvm_conversion.h"
#include "values/reading_policy.h"
#include "values/utf8_read.h"

namespace {


// Reads one value for one conversion. Every engine call that can run the script's code
// (a getter, a Proxy trap, Symbol.hasInstance) is checked: an exception it throws is
// taken and logged at once; a property whose reading threw is left out, and any other
// part that could not be read becomes Undefined. A script's hostile value costs it its
// own unreadable parts and nothing else: no exception stays pending to fail the
// script's next engine call, or its host call after the host function already ran. A
// value that cannot cross whole (past a limit of its ReadingPolicy) fails the
// conversion: reading stops and failure() tells why.
class Reader {
public:
    explicit Reader(Runtime* runtime) : runtime(runtime), env(runtime->env) {}

    Variant read(JSVM_Value value) {
        if (!policy.spend(1)) {
            return Variant();
        }
        // Values come in runs of one kind (an array of numbers, say): after a number, a
        // value is first read as a number, which also tells that it is one, in one call
        // instead of two. Any other answer than OK means "not a number", and the kind
        // is asked for as usual.
        double number = 0;
        if (lastWasNumber && OH_JSVM_GetValueDouble(env, value, &number) == JSVM_OK) {
            return Variant(number);
        }
        JSVM_ValueType type = JSVM_UNDEFINED;
        if (!KESTREL_CALL(OH_JSVM_Typeof(env, value, &type))) {
            return Variant();
        }
        lastWasNumber = type == JSVM_NUMBER;
        switch (type) {
            case JSVM_UNDEFINED:
                return Variant();
            case JSVM_NULL:
                return Variant(static_cast<void*>(nullptr));
            case JSVM_BOOLEAN: {
                bool b = false;
                return KESTREL_CALL(OH_JSVM_GetValueBool(env, value, &b)) ? Variant(b) : Variant();
            }
            case JSVM_NUMBER: {
                double d = 0;
                return KESTREL_CALL(OH_JSVM_GetValueDouble(env, value, &d)) ? Variant(d) : Variant();
            }
            case JSVM_STRING:
                return Variant(jsvmValueToString(env, value));
            case JSVM_OBJECT:
                return readObject(value);
            case JSVM_FUNCTION:
                return readFunction(value);
            default:
                KESTREL_LOG(". fromJSVMValue: type[%{public}d] not supported", static_cast<int>(type));
                return Variant();
        }
    }

    // Whatever is still pending once the conversion is over (nothing, if every read
    // above took its own) is taken too.
    void finish() { takePending(); }

    bool failed() const { return policy.failed(); }
    const Error& failure() const { return policy.failure(); }

private:
    // ok is the outcome of one read; on failure an exception it left is taken and logged.
    bool checked(bool ok) {
        if (!ok) {
            takePending();
        }
        return ok;
    }

    void takePending() {
        bool pending = false;
        if (!KESTREL_CALL(OH_JSVM_IsExceptionPending(env, &pending)) || !pending) {
            return;
        }
        JSVM_Value exception = nullptr;
        std::string text = "an unknown value";
        if (KESTREL_CALL(OH_JSVM_GetAndClearLastException(env, &exception))) {
            text = describeThrown(exception);
        }
        KESTREL_LOG(". fromJSVMValue: reading the value threw, read as undefined: %{public}s", text.c_str());
    }

    // A thrown string, or the "message" of a thrown object when that reads as a string;
    // a message getter that throws again is taken as well.
    std::string describeThrown(JSVM_Value exception) {
        JSVM_ValueType type = JSVM_UNDEFINED;
        if (exception == nullptr || !KESTREL_CALL(OH_JSVM_Typeof(env, exception, &type))) {
            return "an unknown value";
        }
        std::string text = "a value of type " + std::to_string(static_cast<int>(type));
        if (type == JSVM_STRING) {
            text = jsvmValueToString(env, exception);
        } else if (type == JSVM_OBJECT) {
            JSVM_Value message = nullptr;
            JSVM_ValueType messageType = JSVM_UNDEFINED;
            if (KESTREL_CALL(OH_JSVM_GetNamedProperty(env, exception, "message", &message)) &&
                KESTREL_CALL(OH_JSVM_Typeof(env, message, &messageType)) && messageType == JSVM_STRING) {
                text = jsvmValueToString(env, message);
            } else {
                JSVM_Value dropped = nullptr;
                bool pending = false;
                if (KESTREL_CALL(OH_JSVM_IsExceptionPending(env, &pending)) && pending) {
                    KESTREL_CALL(OH_JSVM_GetAndClearLastException(env, &dropped));
                }
                text = "an object";
            }
        }
        if (text.size() > 200) {
            text.resize(200);
            text += "...";
        }
        return text;
    }

    // The script's Map, for the length of one conversion: which objects were met, and
    // their ids. Made at the first object; without it (logged) every object counts as
    // new, a cycle then ends at the depth limit.
    bool identityReady() {
        if (identityTried) {
            return identity != nullptr;
        }
        identityTried = true;
        if (!KESTREL_CALL(OH_JSVM_CreateMap(env, &identity)) ||
            !checked(KESTREL_CALL(OH_JSVM_GetNamedProperty(env, identity, "get", &identityGet))) ||
            !checked(KESTREL_CALL(OH_JSVM_GetNamedProperty(env, identity, "set", &identitySet)))) {
            KESTREL_LOG(". fromJSVMValue: no Map to tell objects met twice, each copied where met");
            identity = nullptr;
            return false;
        }
        return true;
    }

    // The id of an object met earlier in this value; 0 for a new one.
    uint32_t idOf(JSVM_Value object) {
        JSVM_Value found = nullptr;
        double number = 0;
        if (!identityReady() ||
            !checked(KESTREL_CALL(OH_JSVM_CallFunction(env, identity, identityGet, 1, &object, &found))) ||
            OH_JSVM_GetValueDouble(env, found, &number) != JSVM_OK || !policy.isId(number)) {
            return 0;
        }
        return static_cast<uint32_t>(number);
    }

    // Gives a newly met object its id, before anything inside it is read.
    uint32_t remember(JSVM_Value object) {
        const uint32_t id = policy.newId();
        JSVM_Value args[2] = {object, nullptr};
        JSVM_Value ignored = nullptr;
        if (identity != nullptr && KESTREL_CALL(OH_JSVM_CreateUint32(env, id, &args[1]))) {
            checked(KESTREL_CALL(OH_JSVM_CallFunction(env, identity, identitySet, 2, args, &ignored)));
        }
        return id;
    }

    // An object met earlier in this value is not read again: it arrives as that object.
    // A new one gets its id before its contents are read, so a value that holds itself
    // arrives holding itself.
    Variant readObject(JSVM_Value value) {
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

    Variant readContainer(JSVM_Value value, uint32_t id) {
        bool is = false;
        if (KESTREL_CALL(OH_JSVM_IsArraybuffer(env, value, &is)) && is) {
            return readBuffer(value, id);
        }
        if (KESTREL_CALL(OH_JSVM_IsTypedarray(env, value, &is)) && is) {
            return readTypedArray(value, id);
        }
        if (KESTREL_CALL(OH_JSVM_IsDataview(env, value, &is)) && is) {
            return readDataView(value, id);
        }
        if (!policy.spend(kContainerCost)) {
            return Variant();
        }
        return isArray(value) ? readArray(value, id) : readProperties(value, id);
    }

    // The bytes of a buffer, copied in one piece.
    Variant readBuffer(JSVM_Value value, uint32_t id) {
        void* data = nullptr;
        size_t length = 0;
        if (!KESTREL_CALL(OH_JSVM_GetArraybufferInfo(env, value, &data, &length))) {
            length = 0;
        }
        if (!policy.spendBytes(length)) {
            return Variant();
        }
        ArrayBuffer buffer(data, length);
        buffer.setId(id);
        return Variant(std::move(buffer));
    }

    // The buffer under a view: an ArrayBuffer met earlier in this value, or a new one.
    // A view on shared memory (a SharedArrayBuffer) cannot be copied as what it is: the
    // copy would no longer be shared.
    Variant readViewBuffer(JSVM_Value buffer) {
        bool isBuffer = false;
        if (!KESTREL_CALL(OH_JSVM_IsArraybuffer(env, buffer, &isBuffer)) || !isBuffer) {
            policy.fail(kErrorCodeValueNotCloneable, "a view on shared memory cannot cross");
            return Variant();
        }
        const uint32_t seen = idOf(buffer);
        if (seen != 0) {
            return Variant(SharedRef{seen});
        }
        return readBuffer(buffer, remember(buffer));
    }

    Variant readTypedArray(JSVM_Value value, uint32_t id) {
        JSVM_TypedarrayType type = JSVM_UINT8_ARRAY;
        size_t length = 0;
        void* data = nullptr;
        JSVM_Value buffer = nullptr;
        size_t offset = 0;
        if (!KESTREL_CALL(OH_JSVM_GetTypedarrayInfo(env, value, &type, &length, &data, &buffer, &offset)) ||
            type > JSVM_BIGUINT64_ARRAY) {
            return Variant();
        }
        Variant bytes = readViewBuffer(buffer);
        if (policy.failed() || bytes.getType() == VariantType::Undefined) {
            return Variant();
        }
        TypedArray view(static_cast<TypedArray::Kind>(type), std::move(bytes), offset, length);
        view.setId(id);
        return Variant(std::move(view));
    }

    Variant readDataView(JSVM_Value value, uint32_t id) {
        size_t length = 0;
        void* data = nullptr;
        JSVM_Value buffer = nullptr;
        size_t offset = 0;
        if (!KESTREL_CALL(OH_JSVM_GetDataviewInfo(env, value, &length, &data, &buffer, &offset))) {
            return Variant();
        }
        Variant bytes = readViewBuffer(buffer);
        if (policy.failed() || bytes.getType() == VariantType::Undefined) {
            return Variant();
        }
        TypedArray view(TypedArray::DataView, std::move(bytes), offset, length);
        view.setId(id);
        return Variant(std::move(view));
    }

    // Array membership by instanceof the global Array, so subclasses of Array count too.
    // The constructor is looked up once per conversion.
    bool isArray(JSVM_Value value) {
        if (arrayConstructor == nullptr) {
            JSVM_Value global = nullptr;
            KESTREL_CALL(OH_JSVM_GetGlobal(env, &global));
            if (!checked(KESTREL_CALL(OH_JSVM_GetNamedProperty(env, global, "Array", &arrayConstructor)))) {
                arrayConstructor = nullptr;
                return false;
            }
        }
        bool result = false;
        return checked(KESTREL_CALL(OH_JSVM_Instanceof(env, value, arrayConstructor, &result))) && result;
    }

    // The index a key of an array's own key list names, if it names one below length.
    bool indexOfKey(JSVM_Value key, uint32_t length, uint32_t& index) {
        JSVM_ValueType type = JSVM_UNDEFINED;
        if (!KESTREL_CALL(OH_JSVM_Typeof(env, key, &type))) {
            return false;
        }
        bool found = false;
        if (type == JSVM_NUMBER) {
            double number = 0;
            found = KESTREL_CALL(OH_JSVM_GetValueDouble(env, key, &number)) && arrayIndexFromNumber(number, index);
        } else if (type == JSVM_STRING) {
            found = arrayIndexFromString(jsvmValueToString(env, key), index);
        }
        return found && index < length;
    }

    // The object's own keys, numbers kept, under filter; null when they could not be read.
    JSVM_Value ownKeys(JSVM_Value object, JSVM_KeyFilter filter, uint32_t& count) {
        JSVM_Value keys = nullptr;
        count = 0;
        if (!checked(KESTREL_CALL(OH_JSVM_GetAllPropertyNames(env, object, JSVM_KEY_OWN_ONLY, filter,
                                                              JSVM_KEY_KEEP_NUMBERS, &keys))) ||
            !KESTREL_CALL(OH_JSVM_GetArrayLength(env, keys, &count))) {
            count = 0;
            return nullptr;
        }
        return keys;
    }

    // Whether every index below length is an own element, told by the enumerable own
    // keys (the list engines keep ready): indices come first in a key list, ascending and
    // each once, so when the key at length - 1 is that index, all below it are there.
    bool isDense(JSVM_Value array, uint32_t length) {
        uint32_t count = 0;
        JSVM_Value keys =
            ownKeys(array, static_cast<JSVM_KeyFilter>(JSVM_KEY_ENUMERABLE | JSVM_KEY_SKIP_SYMBOLS), count);
        JSVM_Value last = nullptr;
        uint32_t index = 0;
        return keys != nullptr && count >= length && KESTREL_CALL(OH_JSVM_GetElement(env, keys, length - 1, &last)) &&
               indexOfKey(last, length, index) && index == length - 1;
    }

    // Whether anything on the array's prototype chain has an element: then an element
    // the array answers for may not be its own. Told by the chain's own keys, numbers
    // kept, so indices are the number keys; asked once per prototype a conversion meets.
    bool chainHasElements(JSVM_Value array) {
        JSVM_Value proto = nullptr;
        if (!checked(KESTREL_CALL(OH_JSVM_GetPrototype(env, array, &proto)))) {
            return true;
        }
        bool same = false;
        if (lastProto != nullptr && KESTREL_CALL(OH_JSVM_StrictEquals(env, lastProto, proto, &same)) && same) {
            return lastProtoHasElements;
        }
        JSVM_ValueType type = JSVM_UNDEFINED;
        bool hasElements = false;
        JSVM_Value keys = nullptr;
        uint32_t count = 0;
        if (!KESTREL_CALL(OH_JSVM_Typeof(env, proto, &type))) {
            hasElements = true;
        } else if (type == JSVM_OBJECT) {
            if (!checked(KESTREL_CALL(OH_JSVM_GetAllPropertyNames(env, proto, JSVM_KEY_INCLUDE_PROTOTYPES,
                                                                  JSVM_KEY_SKIP_SYMBOLS, JSVM_KEY_KEEP_NUMBERS,
                                                                  &keys))) ||
                !KESTREL_CALL(OH_JSVM_GetArrayLength(env, keys, &count))) {
                hasElements = true;
            }
            for (uint32_t i = 0; i < count && !hasElements; ++i) {
                JSVM_Value key = nullptr;
                hasElements = !KESTREL_CALL(OH_JSVM_GetElement(env, keys, i, &key)) ||
                              !KESTREL_CALL(OH_JSVM_Typeof(env, key, &type)) || type == JSVM_NUMBER;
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
    uint32_t readLeadingElements(JSVM_Value value, uint32_t length, Array& array) {
        array.reserve(std::min<size_t>(length, policy.left()));
        for (uint32_t i = 0; i < length && !policy.failed(); ++i) {
            JSVM_Value element = nullptr;
            bool got = checked(KESTREL_CALL(OH_JSVM_GetElement(env, value, i, &element)));
            Variant read = got ? this->read(element) : Variant();
            bool has = true;
            if (read.getType() == VariantType::Undefined &&
                (!checked(KESTREL_CALL(OH_JSVM_HasElement(env, value, i, &has))) || !has)) {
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

    // Up to the "length" property, only the elements that exist are read: the work
    // follows what the array holds and not what its length says, and holes stay holes.
    // A long array is read by index up to its first hole, the rest (if any) through its
    // own keys; a short one by index when its keys show it has no holes, else through
    // its own keys.
    Variant readArray(JSVM_Value value, uint32_t id) {
        Array array;
        array.setId(id);
        JSVM_Value lengthValue = nullptr;
        uint32_t length = 0;
        if (!checked(KESTREL_CALL(OH_JSVM_GetNamedProperty(env, value, "length", &lengthValue))) ||
            !KESTREL_CALL(OH_JSVM_GetValueUint32(env, lengthValue, &length))) {
            length = 0;
        }
        if (length >= ReadingPolicy::kLongArray && !chainHasElements(value)) {
            uint32_t hole = readLeadingElements(value, length, array);
            if (hole < length && !policy.failed()) {
                readPresentElements(value, length, array, hole + 1);
            }
        } else if (length != 0 && isDense(value, length)) {
            for (uint32_t i = 0; i < length && !policy.failed(); ++i) {
                JSVM_Value element = nullptr;
                bool got = checked(KESTREL_CALL(OH_JSVM_GetElement(env, value, i, &element)));
                array.push(got ? read(element) : Variant());
            }
        } else if (length != 0) {
            readPresentElements(value, length, array, 0);
        }
        array.setLength(length);
        return Variant(std::move(array));
    }

    // The present elements from index from on, through the array's own keys.
    void readPresentElements(JSVM_Value value, uint32_t length, Array& array, uint32_t from) {
        uint32_t keyCount = 0;
        JSVM_Value keys = ownKeys(value, JSVM_KEY_SKIP_SYMBOLS, keyCount);
        std::vector<std::pair<uint32_t, JSVM_Value>> present;
        present.reserve(keyCount);
        for (uint32_t i = 0; i < keyCount; ++i) {
            JSVM_Value key = nullptr;
            uint32_t index = 0;
            if (KESTREL_CALL(OH_JSVM_GetElement(env, keys, i, &key)) && indexOfKey(key, length, index) &&
                index >= from) {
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
            JSVM_Value element = nullptr;
            bool got = checked(KESTREL_CALL(OH_JSVM_GetProperty(env, value, entry.second, &element)));
            array.set(entry.first, got ? read(element) : Variant());
        }
    }

    // Own string-keyed properties, enumerable or not; script properties carry no flags.
    // An object with more keys than the budget can still read fails before its keys are
    // read; one whose keys cannot be listed (a Proxy whose ownKeys trap throws) becomes
    // Undefined; a property whose reading throws is left out.
    Variant readProperties(JSVM_Value value, uint32_t id) {
        Object object;
        object.setId(id);
        JSVM_Value keys = nullptr;
        uint32_t length = 0;
        if (!checked(KESTREL_CALL(OH_JSVM_GetAllPropertyNames(env, value, JSVM_KEY_OWN_ONLY, JSVM_KEY_SKIP_SYMBOLS,
                                                              JSVM_KEY_NUMBERS_TO_STRINGS, &keys))) ||
            !KESTREL_CALL(OH_JSVM_GetArrayLength(env, keys, &length))) {
            return Variant();
        }
        if (!policy.roomFor(length)) {
            return Variant();
        }
        object.getProperties().reserve(length);
        for (uint32_t i = 0; i < length && !policy.failed(); ++i) {
            JSVM_Value key = nullptr;
            JSVM_Value element = nullptr;
            KESTREL_CALL(OH_JSVM_GetElement(env, keys, i, &key));
            if (!checked(KESTREL_CALL(OH_JSVM_GetProperty(env, value, key, &element)))) {
                continue;
            }
            Variant keyValue(jsvmValueToString(env, key));
            Variant elementValue = read(element);
            object.addProperty(ObjectProperty(std::move(keyValue), std::move(elementValue)));
        }
        return Variant(std::move(object));
    }

    Variant readFunction(JSVM_Value value) {
        std::shared_ptr<JSVMFunctionContext> context = runtime->jfuncCache.find(value);
        if (context != nullptr) {
            return Variant(std::move(context));
        }
        JSVM_Ref jsvmRef = nullptr;
        if (!KESTREL_CALL(OH_JSVM_CreateReference(env, value, 1, &jsvmRef))) {
            return Variant();
        }
        context = std::make_shared<JSVMFunctionContext>();
        context->runtimeId = runtime->id;
        context->jsvmEnv = env;
        context->jsvmRef = jsvmRef;
        runtime->jfuncCache.set(context, value);
        return Variant(std::move(context));
    }

    Runtime* runtime;
    JSVM_Env env;
    ReadingPolicy policy{". fromJSVMValue"};
    bool identityTried = false;
    JSVM_Value identity = nullptr;
    JSVM_Value identityGet = nullptr;
    JSVM_Value identitySet = nullptr;
    JSVM_Value lastProto = nullptr;
    bool lastProtoHasElements = true;
    JSVM_Value arrayConstructor = nullptr;
    bool lastWasNumber = false;
};

}  // namespace

Variant fromJSVMValue(Runtime* runtime, JSVM_Value value) {
    Reader reader(runtime);
    Variant result = reader.read(value);
    reader.finish();
    if (reader.failed()) {
        return Variant(reader.failure());
    }
    return result;
}

std::string jsvmValueToString(JSVM_Env env, JSVM_Value value) {
    return readUtf8([env, value](char* buffer, size_t size, size_t* written) {
        return KESTREL_CALL(OH_JSVM_GetValueStringUtf8(env, value, buffer, size, written));
    });
}
