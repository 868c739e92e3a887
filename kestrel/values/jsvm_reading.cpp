// Script values to Variant.
#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "bridge/log.h"
#include "bridge/runtime.h"
#include "values/jsvm_conversion.h"
#include "values/jsvm_exception.h"
#include "values/utf8_read.h"
#include "values/value_reader.h"

namespace {

// Reads one value for one conversion, by the policy of ValueReader. Every engine call
// that can run the script's code (a getter, a Proxy trap, Symbol.hasInstance) is
// checked: an exception it throws is taken and logged at once; a property whose reading
// threw is left out, and any other part that could not be read becomes Undefined. A
// script's hostile value costs it its own unreadable parts and nothing else: no
// exception stays pending to fail the script's next engine call, or its host call after
// the host function already ran.
class Reader : public ValueReader<Reader, JSVM_Value> {
public:
    explicit Reader(Runtime* runtime) : ValueReader(". fromJSVMValue"), runtime(runtime), env(runtime->env) {}

    // Whatever is still pending once the conversion is over (nothing, if every read
    // above took its own) is taken too.
    void finish() { takePending(); }

private:
    friend class ValueReader<Reader, JSVM_Value>;

    Variant readValue(JSVM_Value value) {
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
                return Variant(readString(value));
            case JSVM_OBJECT:
                return readObject(value);
            case JSVM_FUNCTION:
                return readFunction(value);
            default:
                KESTREL_LOG(". fromJSVMValue: type[%{public}d] not supported", static_cast<int>(type));
                return Variant();
        }
    }

    // ok is the outcome of one read; on failure an exception it left is taken and logged.
    bool checked(bool ok) {
        if (!ok) {
            takePending();
        }
        return ok;
    }

    void takePending() {
        std::string text;
        if (takeScriptException(env, &text)) {
            KESTREL_LOG(". fromJSVMValue: reading the value threw, read as undefined: %{public}s", text.c_str());
        }
    }

    // A string's text, its bytes counted against the crossing's string bytes first.
    std::string readString(JSVM_Value value) {
        return readUtf8(
            [this, value](char* buffer, size_t size, size_t* written) {
                return KESTREL_CALL(OH_JSVM_GetValueStringUtf8(env, value, buffer, size, written));
            },
            [this](size_t bytes) { return policy.spendStringBytes(bytes); });
    }

    // A key's text as far as it can name an array index; empty for a longer key, which
    // is not copied.
    std::string readIndexText(JSVM_Value key) {
        return readUtf8(
            [this, key](char* buffer, size_t size, size_t* written) {
                return KESTREL_CALL(OH_JSVM_GetValueStringUtf8(env, key, buffer, size, written));
            },
            [](size_t bytes) { return bytes <= kMaxIndexTextBytes; });
    }

    // The engine calls of ValueReader.
    // A new Map, with Map.prototype's get and set as they were when the runtime was made.
    bool makeIdentityMap(JSVM_Value& map, JSVM_Value& get, JSVM_Value& set) {
        return runtime->mapGet != nullptr && runtime->mapSet != nullptr &&
               KESTREL_CALL(OH_JSVM_GetReferenceValue(env, runtime->mapGet, &get)) &&
               KESTREL_CALL(OH_JSVM_GetReferenceValue(env, runtime->mapSet, &set)) &&
               KESTREL_CALL(OH_JSVM_CreateMap(env, &map));
    }
    void logNoIdentity() { KESTREL_LOG(". fromJSVMValue: no Map to tell objects met twice, each copied where met"); }
    bool call(JSVM_Value fn, JSVM_Value receiver, size_t argc, JSVM_Value* argv, JSVM_Value* result) {
        return checked(KESTREL_CALL(OH_JSVM_CallFunction(env, receiver, fn, argc, argv, result)));
    }
    bool numberOf(JSVM_Value value, double& number) { return OH_JSVM_GetValueDouble(env, value, &number) == JSVM_OK; }
    bool makeUint32(uint32_t number, JSVM_Value& value) {
        return KESTREL_CALL(OH_JSVM_CreateUint32(env, number, &value));
    }
    bool isArrayBuffer(JSVM_Value value) {
        bool is = false;
        return KESTREL_CALL(OH_JSVM_IsArraybuffer(env, value, &is)) && is;
    }
    bool isTypedArray(JSVM_Value value) {
        bool is = false;
        return KESTREL_CALL(OH_JSVM_IsTypedarray(env, value, &is)) && is;
    }
    bool isDataView(JSVM_Value value) {
        bool is = false;
        return KESTREL_CALL(OH_JSVM_IsDataview(env, value, &is)) && is;
    }
    // Array membership by instanceof the runtime's Array (as it was when the runtime was
    // made), so subclasses of Array count too.
    bool isArray(JSVM_Value value) {
        if (arrayConstructor == nullptr &&
            (runtime->arrayConstructor == nullptr ||
             !KESTREL_CALL(OH_JSVM_GetReferenceValue(env, runtime->arrayConstructor, &arrayConstructor)))) {
            arrayConstructor = nullptr;
            return false;
        }
        bool result = false;
        return checked(KESTREL_CALL(OH_JSVM_Instanceof(env, value, arrayConstructor, &result))) && result;
    }
    // An instance of Array that the engine does not hold as an array: a Proxy of one, or
    // an object made on Array.prototype.
    bool lengthIsClaimed(JSVM_Value value) {
        bool is = false;
        return !KESTREL_CALL(OH_JSVM_IsArray(env, value, &is)) || !is;
    }
    bool isDetached(JSVM_Value buffer, bool& detached) {
        return KESTREL_CALL(OH_JSVM_IsDetachedArraybuffer(env, buffer, &detached));
    }
    bool bufferInfo(JSVM_Value value, void*& data, size_t& length) {
        return KESTREL_CALL(OH_JSVM_GetArraybufferInfo(env, value, &data, &length));
    }
    bool typedArrayInfo(JSVM_Value value, uint32_t& kind, size_t& length, JSVM_Value& buffer, size_t& offset) {
        JSVM_TypedarrayType type = JSVM_UINT8_ARRAY;
        void* data = nullptr;
        if (!KESTREL_CALL(OH_JSVM_GetTypedarrayInfo(env, value, &type, &length, &data, &buffer, &offset))) {
            return false;
        }
        kind = static_cast<uint32_t>(type);
        return true;
    }
    bool dataViewInfo(JSVM_Value value, size_t& length, JSVM_Value& buffer, size_t& offset) {
        void* data = nullptr;
        return KESTREL_CALL(OH_JSVM_GetDataviewInfo(env, value, &length, &data, &buffer, &offset));
    }
    // Up to the "length" property, whatever kind of array this is.
    bool arrayLength(JSVM_Value value, bool, uint32_t& length) {
        JSVM_Value lengthValue = nullptr;
        return checked(KESTREL_CALL(OH_JSVM_GetNamedProperty(env, value, "length", &lengthValue))) &&
               KESTREL_CALL(OH_JSVM_GetValueUint32(env, lengthValue, &length));
    }
    bool getElement(JSVM_Value value, uint32_t index, JSVM_Value& element) {
        return checked(KESTREL_CALL(OH_JSVM_GetElement(env, value, index, &element)));
    }
    bool hasElement(JSVM_Value value, uint32_t index, bool& has) {
        return checked(KESTREL_CALL(OH_JSVM_HasElement(env, value, index, &has)));
    }
    bool getProperty(JSVM_Value object, JSVM_Value key, JSVM_Value& element) {
        return checked(KESTREL_CALL(OH_JSVM_GetProperty(env, object, key, &element)));
    }
    // The object's own keys, numbers kept, symbols left out; null when they could not be read.
    JSVM_Value ownKeys(JSVM_Value object, bool enumerableOnly, uint32_t& count) {
        JSVM_Value keys = nullptr;
        count = 0;
        const auto filter = static_cast<JSVM_KeyFilter>(
            JSVM_KEY_SKIP_SYMBOLS | (enumerableOnly ? JSVM_KEY_ENUMERABLE : JSVM_KEY_ALL_PROPERTIES));
        if (!checked(KESTREL_CALL(
                OH_JSVM_GetAllPropertyNames(env, object, JSVM_KEY_OWN_ONLY, filter, JSVM_KEY_KEEP_NUMBERS, &keys))) ||
            !KESTREL_CALL(OH_JSVM_GetArrayLength(env, keys, &count))) {
            count = 0;
            return nullptr;
        }
        return keys;
    }
    bool listElement(JSVM_Value list, uint32_t index, JSVM_Value& element) {
        return KESTREL_CALL(OH_JSVM_GetElement(env, list, index, &element));
    }
    KeyKind keyKind(JSVM_Value key, double& number, std::string& text) {
        JSVM_ValueType type = JSVM_UNDEFINED;
        if (!KESTREL_CALL(OH_JSVM_Typeof(env, key, &type))) {
            return KeyKind::Unknown;
        }
        if (type == JSVM_NUMBER) {
            return KESTREL_CALL(OH_JSVM_GetValueDouble(env, key, &number)) ? KeyKind::Number : KeyKind::Unknown;
        }
        if (type == JSVM_STRING) {
            text = readIndexText(key);
            return KeyKind::String;
        }
        return KeyKind::Other;
    }
    bool prototypeOf(JSVM_Value object, JSVM_Value& proto) {
        return checked(KESTREL_CALL(OH_JSVM_GetPrototype(env, object, &proto)));
    }
    bool same(JSVM_Value a, JSVM_Value b) {
        bool equal = false;
        return KESTREL_CALL(OH_JSVM_StrictEquals(env, a, b, &equal)) && equal;
    }
    // The keys of a prototype and its chain, numbers kept; none for a null prototype.
    JSVM_Value chainKeys(JSVM_Value proto, uint32_t& count, bool& ok) {
        JSVM_ValueType type = JSVM_UNDEFINED;
        JSVM_Value keys = nullptr;
        ok = KESTREL_CALL(OH_JSVM_Typeof(env, proto, &type));
        if (ok && type == JSVM_OBJECT) {
            ok = checked(KESTREL_CALL(OH_JSVM_GetAllPropertyNames(
                     env, proto, JSVM_KEY_INCLUDE_PROTOTYPES, JSVM_KEY_SKIP_SYMBOLS, JSVM_KEY_KEEP_NUMBERS, &keys))) &&
                 KESTREL_CALL(OH_JSVM_GetArrayLength(env, keys, &count));
        }
        return keys;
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
            Variant keyValue(readString(key));
            Variant elementValue = read(element);
            object.addProperty(ObjectProperty(std::move(keyValue), std::move(elementValue)));
        }
        return Variant(std::move(object));
    }

    Variant readFunction(JSVM_Value value) {
        std::shared_ptr<ScriptFunctionHandle> handle = runtime->scriptFunctions.handleFor(env, value, runtime->id);
        return handle != nullptr ? Variant(OpaqueFunction(std::move(handle))) : Variant();
    }

    Runtime* runtime;
    JSVM_Env env;
    JSVM_Value arrayConstructor = nullptr;
    bool lastWasNumber = false;
};

}  // namespace

Variant fromJSVMValue(Runtime* runtime, JSVM_Value value) {
    Reader reader(runtime);
    Variant result = reader.readWhole(value);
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
