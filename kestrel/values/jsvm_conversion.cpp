#include "values/jsvm_conversion.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bridge/log.h"
#include "bridge/runtime.h"
#include "values/array_index.h"
#include "values/json_text.h"
#include "values/utf8_read.h"

namespace {

// Reads one value for one conversion. Every engine call that can run the script's code
// (a getter, a Proxy trap, Symbol.hasInstance) is checked: an exception it throws is
// taken and logged at once; a property whose reading threw is left out, and any other
// part that could not be read becomes Undefined. A script's hostile value costs it its
// own unreadable parts and nothing else: no exception stays pending to fail the
// script's next engine call, or its host call after the host function already ran. A
// value that cannot cross whole (past the budget or the depth limit, or holding itself)
// fails the conversion: reading stops and failure() tells why.
class Reader {
public:
    explicit Reader(Runtime* runtime) : runtime(runtime), env(runtime->env) {}

    Variant read(JSVM_Value value) {
        if (!spend(1)) {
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

    // Ends the conversion: the first failure is the one reported.
    void fail(const char* code, const std::string& message) {
        if (!hasFailed) {
            hasFailed = true;
            failureRecord = Error(code, message);
            KESTREL_LOG(". fromJSVMValue: %{public}s", message.c_str());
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

    Variant readObject(JSVM_Value value) {
        bool isArrayBuffer = false;
        KESTREL_CALL(OH_JSVM_IsArraybuffer(env, value, &isArrayBuffer));
        if (isArrayBuffer) {
            void* data = nullptr;
            size_t length = 0;
            if (!KESTREL_CALL(OH_JSVM_GetArraybufferInfo(env, value, &data, &length))) {
                length = 0;
            }
            return Variant(ArrayBuffer(data, length));
        }
        if (!spend(kContainerCost) || !enter(value)) {
            return Variant();
        }
        Variant result = isArray(value) ? readArray(value) : readProperties(value);
        path.pop_back();
        return result;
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

    bool enter(JSVM_Value value) {
        if (path.size() >= kMaxValueDepth) {
            fail(kErrorCodeValueTooLarge,
                 "value nested deeper than " + std::to_string(kMaxValueDepth) + " levels cannot cross");
            return false;
        }
        for (JSVM_Value seen : path) {
            bool same = false;
            if (KESTREL_CALL(OH_JSVM_StrictEquals(env, seen, value, &same)) && same) {
                fail(kErrorCodeValueNotCloneable, "value holds itself (a cycle) and cannot cross");
                return false;
            }
        }
        path.push_back(value);
        return true;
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
        array.reserve(std::min<size_t>(length, budget - spent));
        for (uint32_t i = 0; i < length && !hasFailed; ++i) {
            JSVM_Value element = nullptr;
            bool got = checked(KESTREL_CALL(OH_JSVM_GetElement(env, value, i, &element)));
            Variant read = got ? this->read(element) : Variant();
            bool has = true;
            if (read.getType() == VariantType::Undefined &&
                (!checked(KESTREL_CALL(OH_JSVM_HasElement(env, value, i, &has))) || !has)) {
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

    // Up to the "length" property, only the elements that exist are read: the work
    // follows what the array holds and not what its length says, and holes stay holes.
    // A long array is read by index up to its first hole, the rest (if any) through its
    // own keys; a short one by index when its keys show it has no holes, else through
    // its own keys.
    Variant readArray(JSVM_Value value) {
        Array array;
        JSVM_Value lengthValue = nullptr;
        uint32_t length = 0;
        if (!checked(KESTREL_CALL(OH_JSVM_GetNamedProperty(env, value, "length", &lengthValue))) ||
            !KESTREL_CALL(OH_JSVM_GetValueUint32(env, lengthValue, &length))) {
            length = 0;
        }
        if (length >= kLongArray && !chainHasElements(value)) {
            uint32_t hole = readLeadingElements(value, length, array);
            if (hole < length && !hasFailed) {
                readPresentElements(value, length, array, hole + 1);
            }
        } else if (length != 0 && isDense(value, length)) {
            for (uint32_t i = 0; i < length && !hasFailed; ++i) {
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
        if (!roomFor(present.size())) {
            return;
        }
        sortByIndex(present);
        for (const auto& entry : present) {
            if (hasFailed) {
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
    Variant readProperties(JSVM_Value value) {
        Object object;
        JSVM_Value keys = nullptr;
        uint32_t length = 0;
        if (!checked(KESTREL_CALL(OH_JSVM_GetAllPropertyNames(env, value, JSVM_KEY_OWN_ONLY, JSVM_KEY_SKIP_SYMBOLS,
                                                              JSVM_KEY_NUMBERS_TO_STRINGS, &keys))) ||
            !KESTREL_CALL(OH_JSVM_GetArrayLength(env, keys, &length))) {
            return Variant();
        }
        if (!roomFor(length)) {
            return Variant();
        }
        object.getProperties().reserve(length);
        for (uint32_t i = 0; i < length && !hasFailed; ++i) {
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

    // Arrays at least this long are read by index without a look at their keys first.
    static constexpr uint32_t kLongArray = 64;

    Runtime* runtime;
    JSVM_Env env;
    JSVM_Value lastProto = nullptr;
    bool lastProtoHasElements = true;
    std::vector<JSVM_Value> path;
    JSVM_Value arrayConstructor = nullptr;
    const size_t budget = maxValueCost();
    size_t spent = 0;
    bool hasFailed = false;
    Error failureRecord;
    bool lastWasNumber = false;
};

class Maker {
public:
    Maker(Runtime* runtime, const Variant& value)
        : env(runtime->env), objectValues(runtime->objectValues), plan(value, true) {}

    JSVM_Value make(const Variant& value) {
        JSVM_Value res = nullptr;
        switch (value.getType()) {
            case VariantType::Undefined:
                KESTREL_CALL(OH_JSVM_GetUndefined(env, &res));
                break;
            case VariantType::String: {
                const std::string& str = value.asString();
                KESTREL_CALL(OH_JSVM_CreateStringUtf8(env, str.c_str(), str.size(), &res));
                break;
            }
            case VariantType::Double:
                KESTREL_CALL(OH_JSVM_CreateDouble(env, value.asDouble(), &res));
                break;
            case VariantType::Bool:
                KESTREL_CALL(OH_JSVM_GetBoolean(env, value.asBool(), &res));
                break;
            case VariantType::VoidPtr:
                if (value.isNull()) {
                    KESTREL_CALL(OH_JSVM_GetNull(env, &res));
                } else {
                    KESTREL_LOG(". toJSVMValue: VoidPtr not supported");
                }
                break;
            case VariantType::Object:
                res = makeObject(value.asObject());
                break;
            case VariantType::ArrayBuffer: {
                const ArrayBuffer& ab = value.asArrayBuffer();
                void* buff = nullptr;
                if (KESTREL_CALL(OH_JSVM_CreateArraybuffer(env, ab.getSize(), &buff, &res)) && ab.getSize() != 0 &&
                    buff != nullptr) {
                    std::memcpy(buff, ab.getData(), ab.getSize());
                }
                break;
            }
            case VariantType::Array:
                res = makeArray(value.asArray());
                break;
            default:
                break;
        }
        return res;
    }

private:
    // A value that failed to convert becomes undefined, so that one bad property does
    // not make the whole OH_JSVM_DefineProperties call fail.
    JSVM_Value orUndefined(JSVM_Value value) {
        if (value == nullptr) {
            KESTREL_CALL(OH_JSVM_GetUndefined(env, &value));
        }
        return value;
    }

    // A plain container the plan picked, made by the engine's JSON parser in one call;
    // null (logged) if that failed, and the caller makes it piece by piece instead.
    template <typename Container>
    JSVM_Value fromJson(const Container& container) {
        json.clear();
        json.reserve(plan.textBytes());
        appendJson(container, json);
        JSVM_Value text = nullptr;
        JSVM_Value res = nullptr;
        if (!KESTREL_CALL(OH_JSVM_CreateStringUtf8(env, json.data(), json.size(), &text)) ||
            !KESTREL_CALL(OH_JSVM_JsonParse(env, text, &res))) {
            dropPendingException("parsing a plain value's JSON text threw, made piece by piece");
            return nullptr;
        }
        return res;
    }

    // An array of numbers only, made by the environment's own Object.values from a
    // Float64Array over them; null (logged) if that failed, and the caller makes it
    // piece by piece instead. No script's code runs: the typed array is fresh, and
    // reading its elements reaches nothing a script can change.
    JSVM_Value fromNumbers(const Array& array) {
        const size_t count = array.size();
        void* data = nullptr;
        JSVM_Value buffer = nullptr;
        JSVM_Value view = nullptr;
        JSVM_Value values = nullptr;
        JSVM_Value receiver = nullptr;
        JSVM_Value res = nullptr;
        if (objectValues == nullptr ||
            !KESTREL_CALL(OH_JSVM_CreateArraybuffer(env, count * sizeof(double), &data, &buffer)) ||
            data == nullptr) {
            dropPendingException("making an array's numbers threw, made piece by piece");
            return nullptr;
        }
        writeNumbers(array, static_cast<double*>(data));
        if (!KESTREL_CALL(OH_JSVM_CreateTypedarray(env, JSVM_FLOAT64_ARRAY, count, buffer, 0, &view)) ||
            !KESTREL_CALL(OH_JSVM_GetReferenceValue(env, objectValues, &values)) || values == nullptr ||
            !KESTREL_CALL(OH_JSVM_GetUndefined(env, &receiver)) ||
            !KESTREL_CALL(OH_JSVM_CallFunction(env, receiver, values, 1, &view, &res))) {
            dropPendingException("making an array's numbers threw, made piece by piece");
            return nullptr;
        }
        return res;
    }

    JSVM_Value makeObject(const Object& object) {
        JSVM_Value res = nullptr;
        if (plan.take(&object) == JsonPlan::Making::Json && (res = fromJson(object)) != nullptr) {
            return res;
        }
        if (!KESTREL_CALL(OH_JSVM_CreateObject(env, &res))) {
            return nullptr;
        }
        const auto& properties = object.getProperties();
        std::vector<JSVM_PropertyDescriptor> descriptors;
        descriptors.reserve(properties.size());
        for (const ObjectProperty& property : properties) {
            JSVM_Value key = make(property.getKey());
            JSVM_Value val = orUndefined(make(property.getValue()));
            descriptors.push_back({nullptr, key, nullptr, nullptr, nullptr, val,
                                   static_cast<JSVM_PropertyAttributes>(property.getAttrs())});
        }
        KESTREL_CALL(OH_JSVM_DefineProperties(env, res, descriptors.size(), descriptors.data()));
        return res;
    }

    // Holes stay holes: only the present elements are stored, under their own indices.
    JSVM_Value makeArray(const Array& array) {
        JSVM_Value res = nullptr;
        const JsonPlan::Making making = plan.take(&array);
        if ((making == JsonPlan::Making::Json && (res = fromJson(array)) != nullptr) ||
            (making == JsonPlan::Making::Numbers && (res = fromNumbers(array)) != nullptr)) {
            return res;
        }
        if (!KESTREL_CALL(OH_JSVM_CreateArrayWithLength(env, array.length(), &res))) {
            return nullptr;
        }
        for (unsigned long i = 0; i < array.size(); ++i) {
            if (!KESTREL_CALL(OH_JSVM_SetElement(env, res, array.indexAt(i), orUndefined(make(array[i]))))) {
                dropPendingException("storing an array element threw, element left out");
            }
        }
        return res;
    }

    // Storing an element can reach a setter a script put on Array.prototype, and a parse
    // can fail; what either throws is not the receiver's business.
    void dropPendingException(const char* what) {
        bool pending = false;
        JSVM_Value dropped = nullptr;
        if (KESTREL_CALL(OH_JSVM_IsExceptionPending(env, &pending)) && pending &&
            KESTREL_CALL(OH_JSVM_GetAndClearLastException(env, &dropped))) {
            KESTREL_LOG(". toJSVMValue: %{public}s", what);
        }
    }

    JSVM_Env env;
    JSVM_Ref objectValues;
    JsonPlan plan;
    std::string json;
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

JSVM_Value toJSVMValue(Runtime* runtime, const Variant& value) {
    Maker maker(runtime, value);
    return maker.make(value);
}

JSVM_Ref referenceObjectValues(JSVM_Env env) {
    JSVM_Value global = nullptr;
    JSVM_Value object = nullptr;
    JSVM_Value values = nullptr;
    JSVM_ValueType type = JSVM_UNDEFINED;
    JSVM_Ref reference = nullptr;
    if (!KESTREL_CALL(OH_JSVM_GetGlobal(env, &global)) ||
        !KESTREL_CALL(OH_JSVM_GetNamedProperty(env, global, "Object", &object)) ||
        !KESTREL_CALL(OH_JSVM_GetNamedProperty(env, object, "values", &values)) ||
        !KESTREL_CALL(OH_JSVM_Typeof(env, values, &type)) || type != JSVM_FUNCTION ||
        !KESTREL_CALL(OH_JSVM_CreateReference(env, values, 1, &reference))) {
        KESTREL_LOG("JT:Object.values not found, arrays of numbers made piece by piece");
        return nullptr;
    }
    return reference;
}

std::string jsvmValueToString(JSVM_Env env, JSVM_Value value) {
    return readUtf8([env, value](char* buffer, size_t size, size_t* written) {
        return KESTREL_CALL(OH_JSVM_GetValueStringUtf8(env, value, buffer, size, written));
    });
}
