#include "values/jsvm_conversion.h"

#include <cstring>
#include <vector>

#include "bridge/log.h"
#include "bridge/runtime.h"

namespace {

class Reader {
public:
    explicit Reader(Runtime* runtime) : runtime(runtime), env(runtime->env) {}

    Variant read(JSVM_Value value) {
        JSVM_ValueType type = JSVM_UNDEFINED;
        if (!KESTREL_CALL(OH_JSVM_Typeof(env, value, &type))) {
            return Variant();
        }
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

private:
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
        if (!enter(value)) {
            return Variant();
        }
        Variant result = isArray(value) ? readArray(value) : readProperties(value);
        path.pop_back();
        return result;
    }

    // Array membership by instanceof the global Array, so subclasses of Array count too.
    bool isArray(JSVM_Value value) {
        JSVM_Value global = nullptr;
        JSVM_Value arrayConstructor = nullptr;
        bool result = false;
        KESTREL_CALL(OH_JSVM_GetGlobal(env, &global));
        KESTREL_CALL(OH_JSVM_GetNamedProperty(env, global, "Array", &arrayConstructor));
        KESTREL_CALL(OH_JSVM_Instanceof(env, value, arrayConstructor, &result));
        return result;
    }

    bool enter(JSVM_Value value) {
        if (path.size() >= kMaxValueDepth) {
            KESTREL_LOG(". fromJSVMValue: value nested deeper than %{public}d levels",
                        static_cast<int>(kMaxValueDepth));
            return false;
        }
        for (JSVM_Value seen : path) {
            bool same = false;
            if (KESTREL_CALL(OH_JSVM_StrictEquals(env, seen, value, &same)) && same) {
                return false;
            }
        }
        path.push_back(value);
        return true;
    }

    // Elements read by index name up to the "length" property, so holes and missing
    // indices become Undefined elements.
    Variant readArray(JSVM_Value value) {
        Array array;
        JSVM_Value lengthValue = nullptr;
        uint32_t length = 0;
        if (!KESTREL_CALL(OH_JSVM_GetNamedProperty(env, value, "length", &lengthValue)) ||
            !KESTREL_CALL(OH_JSVM_GetValueUint32(env, lengthValue, &length))) {
            length = 0;
        }
        for (uint32_t i = 0; i < length; ++i) {
            std::string index = std::to_string(i);
            JSVM_Value element = nullptr;
            if (KESTREL_CALL(OH_JSVM_GetNamedProperty(env, value, index.c_str(), &element))) {
                array.push(read(element));
            } else {
                array.push(Variant());
            }
        }
        return Variant(std::move(array));
    }

    // Own string-keyed properties, enumerable or not; script properties carry no flags.
    Variant readProperties(JSVM_Value value) {
        Object object;
        JSVM_Value keys = nullptr;
        uint32_t length = 0;
        if (!KESTREL_CALL(OH_JSVM_GetAllPropertyNames(env, value, JSVM_KEY_OWN_ONLY, JSVM_KEY_SKIP_SYMBOLS,
                                                      JSVM_KEY_NUMBERS_TO_STRINGS, &keys)) ||
            !KESTREL_CALL(OH_JSVM_GetArrayLength(env, keys, &length))) {
            length = 0;
        }
        for (uint32_t i = 0; i < length; ++i) {
            JSVM_Value key = nullptr;
            JSVM_Value element = nullptr;
            KESTREL_CALL(OH_JSVM_GetElement(env, keys, i, &key));
            bool got = KESTREL_CALL(OH_JSVM_GetProperty(env, value, key, &element));
            Variant keyValue = read(key);
            Variant elementValue = got ? read(element) : Variant();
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
        runtime->jfuncCache.set(context);
        return Variant(std::move(context));
    }

    Runtime* runtime;
    JSVM_Env env;
    std::vector<JSVM_Value> path;
};

class Maker {
public:
    explicit Maker(JSVM_Env env) : env(env) {}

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

    JSVM_Value makeObject(const Object& object) {
        JSVM_Value res = nullptr;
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

    JSVM_Value makeArray(const Array& array) {
        JSVM_Value res = nullptr;
        if (!KESTREL_CALL(OH_JSVM_CreateArrayWithLength(env, static_cast<uint32_t>(array.size()), &res))) {
            return nullptr;
        }
        for (unsigned long i = 0; i < array.size(); ++i) {
            KESTREL_CALL(OH_JSVM_SetElement(env, res, static_cast<uint32_t>(i), orUndefined(make(array[i]))));
        }
        return res;
    }

    JSVM_Env env;
};

}  // namespace

Variant fromJSVMValue(Runtime* runtime, JSVM_Value value) {
    Reader reader(runtime);
    return reader.read(value);
}

JSVM_Value toJSVMValue(JSVM_Env env, const Variant& value) {
    Maker maker(env);
    return maker.make(value);
}

std::string jsvmValueToString(JSVM_Env env, JSVM_Value value) {
    size_t size = 0;
    KESTREL_CALL(OH_JSVM_GetValueStringUtf8(env, value, nullptr, 0, &size));
    std::string result(size + 1, '\0');
    if (!KESTREL_CALL(OH_JSVM_GetValueStringUtf8(env, value, &result[0], size + 1, &size))) {
        size = 0;
    }
    result.resize(size);
    return result;
}
