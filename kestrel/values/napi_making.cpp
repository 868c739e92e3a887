// Variant to host values.
#include <cstring>
#include <vector>

#include "bridge/host_env.h"
#include "bridge/log.h"
#include "calls/script_function.h"
#include "values/napi_conversion.h"
#include "values/json_text.h"
#include "values/made_values.h"
#include "values/napi_exception.h"

namespace {

napi_value undefinedValue(napi_env env) {
    napi_value res = nullptr;
    KESTREL_CALL(napi_get_undefined(env, &res));
    return res;
}

// One host function per script function context, reused while it lives.
napi_value makeHostFunction(napi_env env, const Variant& value) {
    std::shared_ptr<JSVMFunctionContext> ctx = value.asJFunc();
    if (ctx == nullptr || ctx->invalidated.load(std::memory_order_acquire)) {
        KESTREL_LOG(". toNAPIValue: JFunc invalidated");
        return undefinedValue(env);
    }
    napi_value res = nullptr;
    if (ctx->napiRef != nullptr) {
        napi_valuetype type = napi_null;
        if (KESTREL_CALL(napi_get_reference_value(env, ctx->napiRef, &res)) && res != nullptr &&
            KESTREL_CALL(napi_typeof(env, res, &type)) && type != napi_null) {
            return res;
        }
        // The earlier function was collected; its finalizer owns the old reference.
        ctx->napiRef = nullptr;
        res = nullptr;
    }
    auto* wrapper = new NAPIFunctionWrapper(ctx);
    if (!KESTREL_CALL(napi_create_function(env, nullptr, 0, NAPICallback, wrapper, &res))) {
        delete wrapper;
        return nullptr;
    }
    if (!KESTREL_CALL(napi_add_finalizer(env, res, wrapper, NAPIFinalizerCallback, wrapper, nullptr))) {
        delete wrapper;
        return undefinedValue(env);
    }
    if (KESTREL_CALL(napi_create_reference(env, res, 0, &wrapper->ref))) {
        ctx->napiRef = wrapper->ref;
    }
    return res;
}

// A value that failed to convert must not take its siblings down with it: one null
// descriptor value would make the whole napi_define_properties call fail.
napi_value orUndefined(napi_env env, napi_value value) {
    return value != nullptr ? value : undefinedValue(env);
}

class Maker {
public:
    Maker(napi_env env, const Variant& value) : env(env), plan(value, false) {}

    napi_value make(const Variant& value) {
        napi_value res = nullptr;
        switch (value.getType()) {
            case VariantType::Undefined:
                KESTREL_CALL(napi_get_undefined(env, &res));
                break;
            case VariantType::String: {
                const std::string& str = value.asString();
                KESTREL_CALL(napi_create_string_utf8(env, str.c_str(), str.size(), &res));
                break;
            }
            case VariantType::Double:
                KESTREL_CALL(napi_create_double(env, value.asDouble(), &res));
                break;
            case VariantType::Bool:
                KESTREL_CALL(napi_get_boolean(env, value.asBool(), &res));
                break;
            case VariantType::VoidPtr:
                if (value.isNull()) {
                    KESTREL_CALL(napi_get_null(env, &res));
                } else {
                    KESTREL_LOG(". toNAPIValue: VoidPtr not supported");
                }
                break;
            case VariantType::Object:
                res = makeObject(value.asObject());
                break;
            case VariantType::ArrayBuffer: {
                const ArrayBuffer& ab = value.asArrayBuffer();
                void* buff = nullptr;
                if (KESTREL_CALL(napi_create_arraybuffer(env, ab.getSize(), &buff, &res)) && ab.getSize() != 0 &&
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
            case VariantType::JFunc:
                res = makeHostFunction(env, value);
                break;
            default:
                break;
        }
        return res;
    }

private:
    // A container of this value met again: the engine value made for it.
    napi_value madeBefore(uint32_t id) {
        napi_value res = made.find(id);
        if (res == nullptr) {
            KESTREL_LOG(". toNAPIValue: a shared part names no container of this value, made undefined");
            res = undefinedValue(env);
        }
        return res;
    }

    // A typed array or DataView on the buffer made for it; the engine checks that the view
    // lies within the buffer (logged, and undefined, if not).
    napi_value makeView(const TypedArray& view) {
        napi_value buffer = make(view.getBuffer());
        napi_value res = nullptr;
        bool isBuffer = false;
        if (buffer == nullptr || !KESTREL_CALL(napi_is_arraybuffer(env, buffer, &isBuffer)) || !isBuffer) {
            return nullptr;
        }
        bool viewMade = view.getKind() == TypedArray::DataView
                        ? KESTREL_CALL(napi_create_dataview(env, view.getLength(), buffer, view.getByteOffset(), &res))
                        : KESTREL_CALL(napi_create_typedarray(env, static_cast<napi_typedarray_type>(view.getKind()),
                                                              view.getLength(), buffer, view.getByteOffset(), &res));
        if (!viewMade) {
            dropPendingException("a view reaching past its buffer was made undefined");
            return nullptr;
        }
        made.remember(view.getId(), res);
        return res;
    }

    // A plain container the plan picked, made by the environment's JSON.parse in one
    // call; null (logged) if that failed, and the caller makes it piece by piece instead.
    template <typename Container>
    napi_value fromJson(const Container& container) {
        if (jsonParse == nullptr && (jsonParse = hostJsonParse(env)) == nullptr) {
            return nullptr;
        }
        json.clear();
        json.reserve(plan.textBytes());
        appendJson(container, json);
        napi_value text = nullptr;
        napi_value receiver = nullptr;
        napi_value res = nullptr;
        if (!KESTREL_CALL(napi_create_string_utf8(env, json.data(), json.size(), &text)) ||
            !KESTREL_CALL(napi_get_undefined(env, &receiver)) ||
            !KESTREL_CALL(napi_call_function(env, receiver, jsonParse, 1, &text, &res))) {
            if (takeHostException(env)) {
                KESTREL_LOG(". toNAPIValue: parsing a plain value's JSON text threw, made piece by piece");
            }
            return nullptr;
        }
        return res;
    }

    // An array of numbers only, made by the environment's own Object.values from a
    // Float64Array over them; null (logged) if that failed, and the caller makes it
    // piece by piece instead. No app code runs: the typed array is fresh, and reading
    // its elements reaches nothing the app can change.
    napi_value fromNumbers(const Array& array) {
        if (objectValues == nullptr && (objectValues = hostObjectValues(env)) == nullptr) {
            return nullptr;
        }
        const size_t count = array.size();
        void* data = nullptr;
        napi_value buffer = nullptr;
        napi_value view = nullptr;
        napi_value receiver = nullptr;
        napi_value res = nullptr;
        if (!KESTREL_CALL(napi_create_arraybuffer(env, count * sizeof(double), &data, &buffer)) || data == nullptr) {
            dropPendingException("making an array's numbers threw, made piece by piece");
            return nullptr;
        }
        writeNumbers(array, static_cast<double*>(data));
        if (!KESTREL_CALL(napi_create_typedarray(env, napi_float64_array, count, buffer, 0, &view)) ||
            !KESTREL_CALL(napi_get_undefined(env, &receiver)) ||
            !KESTREL_CALL(napi_call_function(env, receiver, objectValues, 1, &view, &res))) {
            dropPendingException("making an array's numbers threw, made piece by piece");
            return nullptr;
        }
        return res;
    }

    napi_value makeObject(const Object& object) {
        napi_value res = nullptr;
        if (plan.take(&object) == JsonPlan::Making::Json && (res = fromJson(object)) != nullptr) {
            made.remember(object.getId(), res);
            return res;
        }
        if (!KESTREL_CALL(napi_create_object(env, &res))) {
            return nullptr;
        }
        made.remember(object.getId(), res);
        const auto& properties = object.getProperties();
        std::vector<napi_property_descriptor> descriptors;
        descriptors.reserve(properties.size());
        for (const ObjectProperty& property : properties) {
            napi_value key = make(property.getKey());
            napi_value val = orUndefined(env, make(property.getValue()));
            descriptors.push_back(
                {nullptr, key, nullptr, nullptr, nullptr, val,
                 static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable), nullptr});
        }
        KESTREL_CALL(napi_define_properties(env, res, descriptors.size(), descriptors.data()));
        return res;
    }

    // Holes stay holes: only the present elements are stored, under their own indices,
    // and trailing holes come from the length.
    napi_value makeArray(const Array& array) {
        napi_value res = nullptr;
        const JsonPlan::Making making = plan.take(&array);
        if ((making == JsonPlan::Making::Json && (res = fromJson(array)) != nullptr) ||
            (making == JsonPlan::Making::Numbers && (res = fromNumbers(array)) != nullptr)) {
            made.remember(array.getId(), res);
            return res;
        }
        if (!KESTREL_CALL(napi_create_array(env, &res))) {
            return nullptr;
        }
        made.remember(array.getId(), res);
        for (unsigned long i = 0; i < array.size(); ++i) {
            if (!KESTREL_CALL(napi_set_element(env, res, array.indexAt(i), orUndefined(env, make(array[i]))))) {
                dropPendingException("storing an array element threw, element left out");
            }
        }
        napi_value length = nullptr;
        if (array.hasHoles() && KESTREL_CALL(napi_create_double(env, array.length(), &length)) &&
            !KESTREL_CALL(napi_set_named_property(env, res, "length", length))) {
            dropPendingException("storing an array element threw, element left out");
        }
        return res;
    }

    // Storing an element can reach a setter the app put on Array.prototype; what it
    // throws is not the receiver's business.
    void dropPendingException(const char* what) {
        if (takeHostException(env)) {
            KESTREL_LOG(". toNAPIValue: %{public}s", what);
        }
    }

    napi_env env;
    JsonPlan plan;
    napi_value jsonParse = nullptr;
    napi_value objectValues = nullptr;
    std::string json;
    MadeValues<napi_value> made;
};

}  // namespace

napi_value toNAPIValue(napi_env env, const Variant& value) {
    Maker maker(env, value);
    return maker.make(value);
}
