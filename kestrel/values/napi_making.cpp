// Variant to host values.
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bridge/host_env.h"
#include "bridge/log.h"
#include "values/napi_conversion.h"
#include "values/napi_exception.h"
#include "values/value_maker.h"

namespace {

napi_value undefinedValue(napi_env env) {
    napi_value res = nullptr;
    KESTREL_CALL(napi_get_undefined(env, &res));
    return res;
}

// Set by each environment's Init (always to the same function), read on every host thread.
std::atomic<HostFunctionMaker> hostFunctionMaker{nullptr};

// Makes one value in the host environment, by the policy of ValueMaker. Every property
// is made writable, enumerable and configurable, as ordinary app data is.
class Maker : public ValueMaker<Maker, napi_value> {
public:
    Maker(napi_env env, const Variant& value) : ValueMaker(value, false), env(env) {}

private:
    // The base calls the private methods below on Maker itself, without virtual dispatch, so it
    // needs access to them.
    friend class ValueMaker<Maker, napi_value>;

    // A null handle means no value was made: an engine call failed, or the type has no case here.
    // That differs from Undefined, which yields the engine's real undefined value.
    napi_value makeScalar(const Variant& value) {
        napi_value res = nullptr;
        switch (value.getType()) {
            case VariantType::Undefined:
                KESTREL_CALL(napi_get_undefined(env, &res));
                break;
            case VariantType::String: {
                const std::string& str = value.asString();
                // The size is passed explicitly, so a string with a zero byte inside crosses whole
                // instead of ending there.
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
            default:
                break;
        }
        return res;
    }
    napi_value makeFunction(const Variant& value) {
        // The acquire load pairs with the release store in setHostFunctionMaker, so a thread that
        // sees the pointer also sees what was written before it was set.
        HostFunctionMaker maker = hostFunctionMaker.load(std::memory_order_acquire);
        if (maker == nullptr) {
            KESTREL_LOG(". toNAPIValue: no maker of host functions, JFunc made undefined");
            return ::undefinedValue(env);
        }
        return maker(env, value.asJFunc());
    }
    napi_value undefinedValue() { return ::undefinedValue(env); }
    void logUnmade() { KESTREL_LOG(". toNAPIValue: a shared part names no container of this value, made undefined"); }
    void logRefused(const std::string& message) {
        // A refusal can follow an engine call that threw. The exception is taken first, so that it
        // cannot fail the host's next call.
        takeHostException(env);
        KESTREL_LOG(". toNAPIValue: %{public}s", message.c_str());
    }
    napi_value makeBuffer(const void* data, size_t size) {
        napi_value res = nullptr;
        void* buff = nullptr;
        // An empty buffer skips the copy: data may be null then, and memcpy must not be given a
        // null pointer even for zero bytes.
        if (KESTREL_CALL(napi_create_arraybuffer(env, size, &buff, &res)) && size != 0 && buff != nullptr) {
            std::memcpy(buff, data, size);
        }
        return res;
    }
    bool isArrayBuffer(napi_value value) {
        bool is = false;
        return KESTREL_CALL(napi_is_arraybuffer(env, value, &is)) && is;
    }
    napi_value makeView(uint32_t kind, uint64_t length, napi_value buffer, uint64_t offset) {
        napi_value res = nullptr;
        // DataView has its own creation call; any other kind is cast straight to
        // napi_typedarray_type, so its numbers must match that enum. Length counts elements for a
        // typed array but bytes for a DataView, while offset is in bytes for both. A Float64Array
        // of length 4 at offset 8 needs 8 + 4 * 8 = 40 bytes; over a 32-byte buffer the engine
        // throws a RangeError, which is taken below.
        bool viewMade = kind == TypedArray::DataView
                            ? KESTREL_CALL(napi_create_dataview(env, length, buffer, offset, &res))
                            : KESTREL_CALL(napi_create_typedarray(env, static_cast<napi_typedarray_type>(kind), length,
                                                                  buffer, offset, &res));
        if (!viewMade) {
            dropPendingException("a view reaching past its buffer was made undefined");
            return nullptr;
        }
        return res;
    }
    // The environment's JSON.parse as it was when the module loaded.
    napi_value parseJson(const std::string& json) {
        // Looked up on first use and kept for the rest of this making, so a value with many JSON
        // parts pays for one lookup.
        if (jsonParse == nullptr && (jsonParse = HostEnv::jsonParseOf(env)) == nullptr) {
            return nullptr;
        }
        napi_value text = nullptr;
        napi_value receiver = nullptr;
        napi_value res = nullptr;
        if (!KESTREL_CALL(napi_create_string_utf8(env, json.data(), json.size(), &text)) ||
            !KESTREL_CALL(napi_get_undefined(env, &receiver)) ||
            !KESTREL_CALL(napi_call_function(env, receiver, jsonParse, 1, &text, &res))) {
            dropPendingException("parsing a plain value's JSON text threw, made piece by piece");
            return nullptr;
        }
        return res;
    }
    // First of two steps: the returned memory holds count doubles (1000 numbers take 8000 bytes)
    // and must be filled before valuesOf gets the same buffer. Object.values is looked up first,
    // so that no buffer is allocated when it could not be turned into an array.
    void* newNumbers(size_t count, napi_value& buffer) {
        void* data = nullptr;
        if ((objectValues == nullptr && (objectValues = HostEnv::objectValuesOf(env)) == nullptr) ||
            !KESTREL_CALL(napi_create_arraybuffer(env, count * sizeof(double), &data, &buffer))) {
            dropPendingException("making an array's numbers threw, made piece by piece");
            return nullptr;
        }
        return data;
    }
    // The environment's Object.values as it was when the module loaded.
    napi_value valuesOf(napi_value buffer, size_t count) {
        // Object.values over a Float64Array gives an ordinary Array of its elements in index
        // order, so one engine call replaces a store per element.
        napi_value view = nullptr;
        napi_value receiver = nullptr;
        napi_value res = nullptr;
        if (!KESTREL_CALL(napi_create_typedarray(env, napi_float64_array, count, buffer, 0, &view)) ||
            !KESTREL_CALL(napi_get_undefined(env, &receiver)) ||
            !KESTREL_CALL(napi_call_function(env, receiver, objectValues, 1, &view, &res))) {
            dropPendingException("making an array's numbers threw, made piece by piece");
            return nullptr;
        }
        return res;
    }
    napi_value newObject() {
        napi_value res = nullptr;
        return KESTREL_CALL(napi_create_object(env, &res)) ? res : nullptr;
    }
    void defineProperties(napi_value object, const Object& from, std::vector<napi_value>& keys,
                          std::vector<napi_value>& values) {
        // Property i takes keys[i] and values[i], so both vectors must run parallel to from's
        // properties. Defining, unlike assigning, runs no setter: a key such as "__proto__"
        // becomes a plain own property and leaves the object's prototype alone.
        std::vector<napi_property_descriptor> descriptors;
        descriptors.reserve(from.getProperties().size());
        for (size_t i = 0; i < from.getProperties().size(); ++i) {
            descriptors.push_back(
                {nullptr, keys[i], nullptr, nullptr, nullptr, values[i],
                 static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable), nullptr});
        }
        KESTREL_CALL(napi_define_properties(env, object, descriptors.size(), descriptors.data()));
    }
    // The length hint is ignored: the array starts empty, grows as setElement stores into it, and
    // gets any remaining length in finishArray.
    napi_value newArray(uint32_t) {
        napi_value res = nullptr;
        return KESTREL_CALL(napi_create_array(env, &res)) ? res : nullptr;
    }
    void setElement(napi_value array, uint32_t index, napi_value element) {
        if (!KESTREL_CALL(napi_set_element(env, array, index, element))) {
            dropPendingException("storing an array element threw, element left out");
        }
    }
    // Trailing holes come from the length.
    void finishArray(napi_value res, const Array& array) {
        // Storing elements extends length only to the last stored index. An array of length 3 with
        // just index 0 present would otherwise arrive with length 1. Without holes the last store
        // has already set the right length.
        napi_value length = nullptr;
        if (array.hasHoles() && KESTREL_CALL(napi_create_double(env, array.length(), &length)) &&
            !KESTREL_CALL(napi_set_named_property(env, res, "length", length))) {
            dropPendingException("storing an array element threw, element left out");
        }
    }

    // Storing an element can reach a setter the app put on Array.prototype; what it
    // throws is not the receiver's business.
    void dropPendingException(const char* what) {
        // A call can also fail by its status alone, with nothing thrown; then there is nothing to
        // take and what is not logged.
        if (takeHostException(env)) {
            KESTREL_LOG(". toNAPIValue: %{public}s", what);
        }
    }

    napi_env env;
    // These handles are valid only within the handle scope they were obtained in, so a Maker must
    // not be kept beyond the one conversion it serves.
    napi_value jsonParse = nullptr;
    napi_value objectValues = nullptr;
};

}  // namespace

napi_value toNAPIValue(napi_env env, const Variant& value, Error* refusal) {
    // Making also allocates C++ memory, such as the descriptor vectors. Catching bad_alloc here
    // turns a shortage into a null result and a refusal, rather than letting a C++ exception
    // unwind into the caller. On success refusal is not written, so a caller must not read an old
    // record in it as a new failure.
    try {
        Maker maker(env, value);
        napi_value res = maker.makeWhole(value);
        if (maker.failed() && refusal != nullptr) {
            *refusal = maker.failure();
        }
        return res;
    } catch (const std::bad_alloc&) {
        const Error noMemory(kErrorCodeValueTooLarge, "value too large to cross whole: no memory for making the value");
        KESTREL_LOG(". toNAPIValue: %{public}s", noMemory.message.c_str());
        if (refusal != nullptr) {
            *refusal = noMemory;
        }
        return nullptr;
    }
}

void setHostFunctionMaker(HostFunctionMaker maker) {
    hostFunctionMaker.store(maker, std::memory_order_release);
}
