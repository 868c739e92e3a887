// Host values to Variant.
#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bridge/handles.h"
#include "bridge/host_env.h"
#include "common/log.h"
#include "values/napi_conversion.h"
#include "values/napi_exception.h"
#include "values/utf8_read.h"
#include "values/value_reader.h"

namespace {

std::atomic<ScriptFunctionFinder> scriptFunctionFinder{nullptr};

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

// Reads one value for one conversion, by the policy of ValueReader. Every engine call
// that can run the app's code (a getter, a Proxy trap, an inherited accessor) is
// checked: an exception it throws is taken and logged at once; a property whose reading
// threw is left out, and any other part that could not be read becomes Undefined. So a
// hostile value costs the app its own unreadable parts and nothing else: no exception
// is left for the next call to find.
class Reader : public ValueReader<Reader, napi_value> {
public:
    Reader(napi_env env, RuntimeId target) : ValueReader(". fromNAPIValue"), env(env), target(target) {}

    // Whatever is still pending once the conversion is over (nothing, if every read
    // above took its own) is taken too.
    void finish() { takePending(); }

private:
    friend class ValueReader<Reader, napi_value>;

    Variant readValue(napi_value value) {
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
                return Variant(readString(value));
            case napi_function:
                return readFunction(value);
            case napi_object:
                return readObject(value);
            default:
                KESTREL_LOG(". fromNAPIValue: type[%{public}d] not supported", static_cast<int>(type));
                return Variant();
        }
    }

    // A script function the app received crosses back to its own runtime as itself, and
    // to no other: a function lives in one runtime. Any other function is undefined.
    Variant readFunction(napi_value value) {
        ScriptFunctionFinder finder = scriptFunctionFinder.load(std::memory_order_acquire);
        OpaqueFunction function;
        if (target == 0 || finder == nullptr || !finder(env, value, function)) {
            return Variant();
        }
        if (scriptFunctionOf(function)->runtimeId != target) {
            policy.fail(kErrorCodeValueNotCloneable, "a script function cannot cross to another runtime");
            return Variant();
        }
        return Variant(std::move(function));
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
        if (takeHostException(env, &text)) {
            KESTREL_LOG(". fromNAPIValue: reading the value threw, read as undefined: %{public}s", text.c_str());
        }
    }

    // A string's text, its bytes counted against the crossing's string bytes first.
    std::string readString(napi_value value) {
        return readUtf8(
            [this, value](char* buffer, size_t size, size_t* written) {
                return KESTREL_CALL(napi_get_value_string_utf8(env, value, buffer, size, written));
            },
            [this](size_t bytes) { return policy.spendStringBytes(bytes); });
    }

    // A key's text as far as it can name an array index; empty for a longer key, which
    // is not copied.
    std::string readIndexText(napi_value key) {
        return readUtf8(
            [this, key](char* buffer, size_t size, size_t* written) {
                return KESTREL_CALL(napi_get_value_string_utf8(env, key, buffer, size, written));
            },
            [](size_t bytes) { return bytes <= kMaxIndexTextBytes; });
    }

    // The engine calls of ValueReader.
    // The environment's Map as it was when the module loaded.
    bool makeIdentityMap(napi_value& map, napi_value& get, napi_value& set) {
        return checked(HostEnv::identityMapOf(env, map, get, set));
    }
    void logNoIdentity() { KESTREL_LOG(". fromNAPIValue: no Map to tell objects met twice, each copied where met"); }
    bool call(napi_value fn, napi_value receiver, size_t argc, napi_value* argv, napi_value* result) {
        return checked(KESTREL_CALL(napi_call_function(env, receiver, fn, argc, argv, result)));
    }
    bool numberOf(napi_value value, double& number) { return napi_get_value_double(env, value, &number) == napi_ok; }
    bool makeUint32(uint32_t number, napi_value& value) {
        return KESTREL_CALL(napi_create_uint32(env, number, &value));
    }
    bool isArrayBuffer(napi_value value) {
        bool is = false;
        return KESTREL_CALL(napi_is_arraybuffer(env, value, &is)) && is;
    }
    bool isTypedArray(napi_value value) {
        bool is = false;
        return KESTREL_CALL(napi_is_typedarray(env, value, &is)) && is;
    }
    bool isDataView(napi_value value) {
        bool is = false;
        return KESTREL_CALL(napi_is_dataview(env, value, &is)) && is;
    }
    bool isArray(napi_value value) {
        bool is = false;
        return KESTREL_CALL(napi_is_array(env, value, &is)) && is;
    }
    // napi_is_array answers for the engine's own arrays alone; arrays behind a Proxy
    // are told apart later, among objects (isProxiedArray).
    bool lengthIsClaimed(napi_value) { return false; }
    bool isDetached(napi_value buffer, bool& detached) {
        return KESTREL_CALL(napi_is_detached_arraybuffer(env, buffer, &detached));
    }
    bool bufferInfo(napi_value value, void*& data, size_t& length) {
        return KESTREL_CALL(napi_get_arraybuffer_info(env, value, &data, &length));
    }
    bool typedArrayInfo(napi_value value, uint32_t& kind, size_t& length, napi_value& buffer, size_t& offset) {
        napi_typedarray_type type = napi_uint8_array;
        void* data = nullptr;
        if (!KESTREL_CALL(napi_get_typedarray_info(env, value, &type, &length, &data, &buffer, &offset))) {
            return false;
        }
        kind = static_cast<uint32_t>(type);
        return true;
    }
    bool dataViewInfo(napi_value value, size_t& length, napi_value& buffer, size_t& offset) {
        void* data = nullptr;
        return KESTREL_CALL(napi_get_dataview_info(env, value, &length, &data, &buffer, &offset));
    }
    bool arrayLength(napi_value value, bool proxied, uint32_t& length) {
        napi_value lengthValue = nullptr;
        return proxied ? checked(KESTREL_CALL(napi_get_named_property(env, value, "length", &lengthValue))) &&
                             KESTREL_CALL(napi_get_value_uint32(env, lengthValue, &length))
                       : KESTREL_CALL(napi_get_array_length(env, value, &length));
    }
    bool getElement(napi_value value, uint32_t index, napi_value& element) {
        return checked(KESTREL_CALL(napi_get_element(env, value, index, &element)));
    }
    bool hasElement(napi_value value, uint32_t index, bool& has) {
        return checked(KESTREL_CALL(napi_has_element(env, value, index, &has)));
    }
    bool getProperty(napi_value object, napi_value key, napi_value& element) {
        return checked(KESTREL_CALL(napi_get_property(env, object, key, &element)));
    }
    // The object's own keys, numbers kept, symbols left out; null when they could not be read.
    napi_value ownKeys(napi_value object, bool enumerableOnly, uint32_t& count) {
        napi_value keys = nullptr;
        const auto filter = static_cast<napi_key_filter>(
            napi_key_skip_symbols | (enumerableOnly ? napi_key_enumerable : napi_key_all_properties));
        if (!checked(KESTREL_CALL(
                napi_get_all_property_names(env, object, napi_key_own_only, filter, napi_key_keep_numbers, &keys)))) {
            keys = nullptr;
        }
        count = listLength(env, keys);
        return keys;
    }
    bool listElement(napi_value list, uint32_t index, napi_value& element) {
        return KESTREL_CALL(napi_get_element(env, list, index, &element));
    }
    KeyKind keyKind(napi_value key, double& number, std::string& text) {
        napi_valuetype type = napi_undefined;
        if (!KESTREL_CALL(napi_typeof(env, key, &type))) {
            return KeyKind::Unknown;
        }
        if (type == napi_number) {
            return KESTREL_CALL(napi_get_value_double(env, key, &number)) ? KeyKind::Number : KeyKind::Unknown;
        }
        if (type == napi_string) {
            text = readIndexText(key);
            return KeyKind::String;
        }
        return KeyKind::Other;
    }
    bool prototypeOf(napi_value object, napi_value& proto) {
        return checked(KESTREL_CALL(napi_get_prototype(env, object, &proto)));
    }
    bool same(napi_value a, napi_value b) {
        bool equal = false;
        return KESTREL_CALL(napi_strict_equals(env, a, b, &equal)) && equal;
    }
    // The keys of a prototype and its chain, numbers kept; none for a null prototype.
    napi_value chainKeys(napi_value proto, uint32_t& count, bool& ok) {
        napi_valuetype type = napi_undefined;
        napi_value keys = nullptr;
        ok = KESTREL_CALL(napi_typeof(env, proto, &type));
        if (ok && type == napi_object) {
            ok = checked(KESTREL_CALL(napi_get_all_property_names(
                     env, proto, napi_key_include_prototypes, napi_key_skip_symbols, napi_key_keep_numbers, &keys))) &&
                 KESTREL_CALL(napi_get_array_length(env, keys, &count));
        }
        return keys;
    }

    napi_value attributeKeys(napi_value object, napi_key_collection_mode mode, napi_key_filter filter) {
        napi_value keys = nullptr;
        checked(
            KESTREL_CALL(napi_get_all_property_names(env, object, mode, filter, napi_key_numbers_to_strings, &keys)));
        return keys;
    }

    // The attribute flags of the count keys to read, keys[0] on, in key order: true
    // when every one is ordinary (writable, enumerable, configurable); otherwise false,
    // with each key's flags in flags. A property's flags are the attribute lists it is
    // named in. Nearly every object an app hands over has only ordinary properties,
    // which one list shows: the names with all three attributes are some of the
    // enumerable names, listed in the same order, so when there are as many of them as
    // keys to read, they are the keys to read. Otherwise each key is looked up in the
    // three lists.
    bool attributesOf(napi_value object, napi_key_collection_mode mode, const napi_value* keys, uint32_t count,
                      std::vector<uint8_t>& flags) {
        napi_value ordinary =
            attributeKeys(object, mode,
                          static_cast<napi_key_filter>(napi_key_writable | napi_key_enumerable | napi_key_configurable |
                                                       napi_key_skip_symbols));
        if (ordinary != nullptr && listLength(env, ordinary) == count) {
            return true;
        }
        std::unordered_set<std::string> writable = keyListNames(env, attributeKeys(object, mode, napi_key_writable));
        std::unordered_set<std::string> enumerable =
            keyListNames(env, attributeKeys(object, mode, napi_key_enumerable));
        std::unordered_set<std::string> configurable =
            keyListNames(env, attributeKeys(object, mode, napi_key_configurable));
        flags.assign(count, 0);
        for (uint32_t i = 0; i < count; ++i) {
            napi_valuetype type = napi_undefined;
            if (!KESTREL_CALL(napi_typeof(env, keys[i], &type)) || type != napi_string) {
                continue;
            }
            const std::string name = napiValueToString(env, keys[i]);
            uint32_t bits = 0;
            if (writable.count(name) != 0) {
                bits |= Writable;
            }
            if (enumerable.count(name) != 0) {
                bits |= Enumerable;
            }
            if (configurable.count(name) != 0) {
                bits |= Configurable;
            }
            flags[i] = static_cast<uint8_t>(bits);
        }
        return false;
    }

    // Whether an object that is no array to the engine (napi_is_array) is one to the
    // app: an array behind a Proxy, as state-management libraries wrap them, for which
    // the environment's Array.isArray (as it was when the module loaded) answers true. Asked only of objects whose keys
    // are none or start with index 0, so plain objects cost nothing more.
    bool isProxiedArray(napi_value value) {
        if (arrayIsArray == nullptr && (arrayIsArray = HostEnv::arrayIsArrayOf(env)) == nullptr) {
            return false;
        }
        napi_value receiver = nullptr;
        napi_value answer = nullptr;
        bool result = false;
        return KESTREL_CALL(napi_get_undefined(env, &receiver)) &&
               checked(KESTREL_CALL(napi_call_function(env, receiver, arrayIsArray, 1, &value, &answer))) &&
               KESTREL_CALL(napi_get_value_bool(env, answer, &result)) && result;
    }

    // Whether the object's prototype chain has no enumerable string-keyed property, so
    // that its own keys are all its keys: collecting them along the chain costs more
    // than the rest of reading a small object. Told for the prototype an object has, and
    // remembered for the last prototype met (records in a list share theirs).
    bool inheritsNoNames(napi_value object) {
        napi_value proto = nullptr;
        if (!checked(KESTREL_CALL(napi_get_prototype(env, object, &proto)))) {
            return false;
        }
        bool same = false;
        if (namesProto != nullptr && KESTREL_CALL(napi_strict_equals(env, namesProto, proto, &same)) && same) {
            return namesProtoHasNone;
        }
        napi_valuetype type = napi_undefined;
        bool none = false;
        if (KESTREL_CALL(napi_typeof(env, proto, &type)) && type == napi_null) {
            none = true;
        } else if (type == napi_object) {
            napi_value names = nullptr;
            none = checked(KESTREL_CALL(napi_get_all_property_names(
                       env, proto, napi_key_include_prototypes,
                       static_cast<napi_key_filter>(napi_key_enumerable | napi_key_skip_symbols),
                       napi_key_numbers_to_strings, &names))) &&
                   listLength(env, names) == 0;
        }
        namesProto = proto;
        namesProtoHasNone = none;
        return none;
    }

    // Every key list is read before the first property, whose getter may change them.
    // An object with more keys than the budget can still read fails before its keys are
    // read; one whose keys cannot be listed (a Proxy whose ownKeys trap throws) becomes
    // Undefined; a property whose reading throws is left out.
    Variant readProperties(napi_value value, uint32_t id) {
        Object object;
        object.setId(id);
        napi_value keyList = nullptr;
        const napi_key_collection_mode mode = inheritsNoNames(value) ? napi_key_own_only : napi_key_include_prototypes;
        if (!checked(KESTREL_CALL(napi_get_all_property_names(
                env, value, mode, static_cast<napi_key_filter>(napi_key_enumerable | napi_key_skip_symbols),
                napi_key_numbers_to_strings, &keyList)))) {
            return Variant();
        }
        const uint32_t keyCount = listLength(env, keyList);
        // This object's keys take keyStack[base, base + keyCount); the objects it holds
        // take theirs above, while it is read, and give the room back when done.
        const size_t base = keyStack.size();
        StackMark mark(keyStack, base);
        std::string firstName;
        if (keyCount != 0) {
            keyStack.push_back(nullptr);
            KESTREL_CALL(napi_get_element(env, keyList, 0, &keyStack[base]));
            firstName = readString(keyStack[base]);
        }
        if ((keyCount == 0 || firstName == "0") && isProxiedArray(value)) {
            return readArray(value, id, true);
        }
        if (!policy.roomFor(keyCount)) {
            return Variant();
        }
        keyStack.resize(base + keyCount, nullptr);
        for (uint32_t i = 1; i < keyCount; ++i) {
            KESTREL_CALL(napi_get_element(env, keyList, i, &keyStack[base + i]));
        }
        std::vector<uint8_t> flags;
        const bool ordinary = attributesOf(value, mode, keyStack.data() + base, keyCount, flags);
        constexpr uint8_t kOrdinary = uint32_t(Writable) | uint32_t(Enumerable) | uint32_t(Configurable);
        object.getProperties().reserve(keyCount);
        for (uint32_t i = 0; i < keyCount && !policy.failed(); ++i) {
            // Reading a property may grow keyStack: its keys are found by index.
            napi_value key = keyStack[base + i];
            napi_value element = nullptr;
            if (!checked(KESTREL_CALL(napi_get_property(env, value, key, &element)))) {
                continue;
            }
            ObjectProperty property(Variant(i == 0 ? std::exchange(firstName, std::string()) : readString(key)),
                                    read(element));
            property.setAttrs(static_cast<ObjectPropertyAttributes>(ordinary ? kOrdinary : flags[i]));
            object.addProperty(std::move(property));
        }
        return Variant(std::move(object));
    }

    // Gives a stack the room taken above a mark back when a reading step ends.
    class StackMark {
    public:
        StackMark(std::vector<napi_value>& stack, size_t mark) : stack(stack), mark(mark) {}
        ~StackMark() { stack.resize(mark); }
        StackMark(const StackMark&) = delete;
        StackMark& operator=(const StackMark&) = delete;

    private:
        std::vector<napi_value>& stack;
        size_t mark;
    };

    napi_env env;
    // The runtime the value goes to; 0 when it goes to none, and functions stay behind.
    RuntimeId target;
    napi_value arrayIsArray = nullptr;
    napi_value namesProto = nullptr;
    bool namesProtoHasNone = false;
    bool lastWasNumber = false;
    // The keys of the objects being read, outermost first (readProperties).
    std::vector<napi_value> keyStack;
};

}  // namespace

Variant fromNAPIValue(napi_env env, napi_value value) {
    return fromNAPIValue(env, value, 0);
}

void setScriptFunctionFinder(ScriptFunctionFinder finder) {
    scriptFunctionFinder.store(finder, std::memory_order_release);
}

Variant fromNAPIValue(napi_env env, napi_value value, RuntimeId target) {
    Reader reader(env, target);
    Variant result = reader.readWhole(value);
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
