// Host values to Variant.
#include <string>
#include <unordered_set>
#include <vector>

#include "bridge/log.h"
#include "values/napi_conversion.h"

namespace {

// Names among an attribute key list. The lists come back as arrays of keys; a set
// answers "is this key in the list" in constant time where a scan with strict equality
// per element would make objects cost the square of their property count. Keys of the
// property list are strings, so only the string elements can ever match.
std::unordered_set<std::string> keyListNames(napi_env env, napi_value list) {
    std::unordered_set<std::string> names;
    uint32_t length = 0;
    if (list == nullptr || !KESTREL_CALL(napi_get_array_length(env, list, &length))) {
        return names;
    }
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

napi_value attributeKeys(napi_env env, napi_value object, napi_key_filter filter) {
    napi_value keys = nullptr;
    KESTREL_CALL(napi_get_all_property_names(env, object, napi_key_include_prototypes, filter,
                                             napi_key_numbers_to_strings, &keys));
    return keys;
}

class Reader {
public:
    explicit Reader(napi_env env) : env(env) {}

    Variant read(napi_value value) {
        napi_valuetype type = napi_external;
        KESTREL_CALL(napi_typeof(env, value, &type));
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

private:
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
        if (!enter(value)) {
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
            KESTREL_LOG(". fromNAPIValue: value nested deeper than %{public}d levels",
                        static_cast<int>(kMaxValueDepth));
            return false;
        }
        for (napi_value seen : path) {
            bool same = false;
            if (KESTREL_CALL(napi_strict_equals(env, seen, value, &same)) && same) {
                return false;
            }
        }
        path.push_back(value);
        return true;
    }

    Variant readArray(napi_value value) {
        Array array;
        uint32_t length = 0;
        if (!KESTREL_CALL(napi_get_array_length(env, value, &length))) {
            length = 0;
        }
        for (uint32_t i = 0; i < length; ++i) {
            napi_value element = nullptr;
            if (KESTREL_CALL(napi_get_element(env, value, i, &element))) {
                array.push(read(element));
            } else {
                array.push(Variant());
            }
        }
        return Variant(std::move(array));
    }

    Variant readProperties(napi_value value) {
        Object object;
        napi_value keys = nullptr;
        KESTREL_CALL(napi_get_property_names(env, value, &keys));
        std::unordered_set<std::string> writable = keyListNames(env, attributeKeys(env, value, napi_key_writable));
        std::unordered_set<std::string> enumerable = keyListNames(env, attributeKeys(env, value, napi_key_enumerable));
        std::unordered_set<std::string> configurable = keyListNames(env, attributeKeys(env, value, napi_key_configurable));
        uint32_t length = 0;
        if (keys == nullptr || !KESTREL_CALL(napi_get_array_length(env, keys, &length))) {
            length = 0;
        }
        for (uint32_t i = 0; i < length; ++i) {
            napi_value key = nullptr;
            napi_value element = nullptr;
            KESTREL_CALL(napi_get_element(env, keys, i, &key));
            KESTREL_CALL(napi_get_property(env, value, key, &element));
            Variant keyValue = read(key);
            ObjectProperty property(std::move(keyValue), element != nullptr ? read(element) : Variant());
            uint32_t attrs = 0;
            if (property.getKey().getType() == VariantType::String) {
                const std::string& name = property.getKey().asString();
                if (writable.count(name) != 0)
                    attrs |= Writable;
                if (enumerable.count(name) != 0)
                    attrs |= Enumerable;
                if (configurable.count(name) != 0)
                    attrs |= Configurable;
            }
            property.setAttrs(static_cast<ObjectPropertyAttributes>(attrs));
            object.addProperty(std::move(property));
        }
        return Variant(std::move(object));
    }

    napi_env env;
    std::vector<napi_value> path;
};

}  // namespace

Variant fromNAPIValue(napi_env env, napi_value value) {
    Reader reader(env);
    return reader.read(value);
}

std::string napiValueToString(napi_env env, napi_value value) {
    size_t size = 0;
    KESTREL_CALL(napi_get_value_string_utf8(env, value, nullptr, 0, &size));
    std::string result(size + 1, '\0');
    if (!KESTREL_CALL(napi_get_value_string_utf8(env, value, &result[0], size + 1, &size))) {
        size = 0;
    }
    result.resize(size);
    return result;
}

bool readStringProperty(napi_env env, napi_value object, const char* name, std::string& out) {
    napi_value prop = nullptr;
    if (!KESTREL_CALL(napi_get_named_property(env, object, name, &prop))) {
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
        napi_value exception = nullptr;
        napi_value text = nullptr;
        if (KESTREL_CALL(napi_get_and_clear_last_exception(env, &exception)) &&
            KESTREL_CALL(napi_coerce_to_string(env, exception, &text))) {
            err.message += ": " + napiValueToString(env, text);
        }
    }
    return err;
}
