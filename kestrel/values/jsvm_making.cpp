// Variant to script values.
#include <cstring>
#include <string>
#include <vector>

#include "bridge/log.h"
#include "bridge/runtime.h"
#include "values/json_text.h"
#include "values/made_values.h"
#include "values/jsvm_conversion.h"

namespace {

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
                made.remember(ab.getId(), res);
                break;
            }
            case VariantType::TypedArray:
                res = makeView(value.asTypedArray());
                break;
            case VariantType::Shared:
                res = madeBefore(value.asShared());
                break;
            case VariantType::Array:
                res = makeArray(value.asArray());
                break;
            default:
                break;
        }
        return res;
    }

private:
    // A container of this value met again: the engine value made for it.
    JSVM_Value madeBefore(uint32_t id) {
        JSVM_Value res = made.find(id);
        if (res == nullptr) {
            KESTREL_LOG(". toJSVMValue: a shared part names no container of this value, made undefined");
            res = orUndefined(nullptr);
        }
        return res;
    }

    // A typed array or DataView on the buffer made for it; the engine checks that the view
    // lies within the buffer (logged, and undefined, if not).
    JSVM_Value makeView(const TypedArray& view) {
        JSVM_Value buffer = make(view.getBuffer());
        JSVM_Value res = nullptr;
        bool isBuffer = false;
        if (buffer == nullptr || !KESTREL_CALL(OH_JSVM_IsArraybuffer(env, buffer, &isBuffer)) || !isBuffer) {
            return nullptr;
        }
        bool viewMade = view.getKind() == TypedArray::DataView
                        ? KESTREL_CALL(OH_JSVM_CreateDataview(env, view.getLength(), buffer, view.getByteOffset(), &res))
                        : KESTREL_CALL(OH_JSVM_CreateTypedarray(env, static_cast<JSVM_TypedarrayType>(view.getKind()),
                                                                view.getLength(), buffer, view.getByteOffset(), &res));
        if (!viewMade) {
            dropPendingException("a view reaching past its buffer was made undefined");
            return nullptr;
        }
        made.remember(view.getId(), res);
        return res;
    }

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
            made.remember(object.getId(), res);
            return res;
        }
        if (!KESTREL_CALL(OH_JSVM_CreateObject(env, &res))) {
            return nullptr;
        }
        made.remember(object.getId(), res);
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
            made.remember(array.getId(), res);
            return res;
        }
        if (!KESTREL_CALL(OH_JSVM_CreateArrayWithLength(env, array.length(), &res))) {
            return nullptr;
        }
        made.remember(array.getId(), res);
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
    MadeValues<JSVM_Value> made;
};

}  // namespace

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
