// Variant to script values.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bridge/log.h"
#include "bridge/runtime.h"
#include "values/jsvm_conversion.h"
#include "values/jsvm_exception.h"
#include "values/value_maker.h"

namespace {

// Makes one value in a script's environment, by the policy of ValueMaker. Properties
// keep the attributes they arrived with.
class Maker : public ValueMaker<Maker, JSVM_Value> {
public:
    // The base is constructed before env and objectValues are set, so the functions below that use
    // them may run only once construction is over, as makeWhole does.
    Maker(Runtime* runtime, const Variant& value)
        : ValueMaker(value, true), env(runtime->env), objectValues(runtime->objectValues) {}

private:
    // The base reaches the private functions below through the derived type, without virtual
    // calls.
    friend class ValueMaker<Maker, JSVM_Value>;

    // Gives a null handle, which is not script null, when the engine call fails or the kind is not
    // listed here.
    JSVM_Value makeScalar(const Variant& value) {
        JSVM_Value res = nullptr;
        switch (value.getType()) {
            case VariantType::Undefined:
                KESTREL_CALL(OH_JSVM_GetUndefined(env, &res));
                break;
            case VariantType::String: {
                const std::string& str = value.asString();
                // The length is passed in bytes, so a string holding a NUL character is not cut
                // there.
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
                // A null VoidPtr stands for script null and gets a real handle; any other pointer
                // is logged and leaves res a null handle.
                if (value.isNull()) {
                    KESTREL_CALL(OH_JSVM_GetNull(env, &res));
                } else {
                    KESTREL_LOG(". toJSVMValue: VoidPtr not supported");
                }
                break;
            default:
                break;
        }
        return res;
    }
    // A script function stays in its own runtime: nothing is made for it here.
    JSVM_Value makeFunction(const Variant&) { return nullptr; }
    JSVM_Value undefinedValue() {
        JSVM_Value value = nullptr;
        KESTREL_CALL(OH_JSVM_GetUndefined(env, &value));
        return value;
    }
    void logUnmade() { KESTREL_LOG(". toJSVMValue: a shared part names no container of this value, made undefined"); }
    void logRefused(const std::string& message) {
        // Cleared before logging, since a refused value may leave an engine exception that would
        // fail the next unrelated call.
        takeScriptException(env);
        KESTREL_LOG(". toJSVMValue: %{public}s", message.c_str());
    }
    JSVM_Value makeBuffer(const void* data, size_t size) {
        JSVM_Value res = nullptr;
        void* buff = nullptr;
        // The copy is skipped for an empty buffer, where either pointer may be null and memcpy
        // must not be given one.
        if (KESTREL_CALL(OH_JSVM_CreateArraybuffer(env, size, &buff, &res)) && size != 0 && buff != nullptr) {
            std::memcpy(buff, data, size);
        }
        return res;
    }
    bool isArrayBuffer(JSVM_Value value) {
        bool is = false;
        // A failed check counts as no.
        return KESTREL_CALL(OH_JSVM_IsArraybuffer(env, value, &is)) && is;
    }
    JSVM_Value makeView(uint32_t kind, uint64_t length, JSVM_Value buffer, uint64_t offset) {
        JSVM_Value res = nullptr;
        // DataView is tested first because it is no JSVM_TypedarrayType; other kinds are cast
        // unchanged. The length counts bytes for a DataView but elements for a typed array, so 16
        // bytes of doubles are length 16 in the first case and 2 in the second. The offset is in
        // bytes for both.
        bool viewMade = kind == TypedArray::DataView
                            ? KESTREL_CALL(OH_JSVM_CreateDataview(env, length, buffer, offset, &res))
                            : KESTREL_CALL(OH_JSVM_CreateTypedarray(env, static_cast<JSVM_TypedarrayType>(kind), length,
                                                                    buffer, offset, &res));
        if (!viewMade) {
            // The engine throws for a range outside the buffer, and that exception must not
            // outlive this call.
            dropPendingException("a view reaching past its buffer was made undefined");
            return nullptr;
        }
        return res;
    }
    JSVM_Value parseJson(const std::string& json) {
        JSVM_Value text = nullptr;
        JSVM_Value res = nullptr;
        // Either step may fail; both end in a null handle with nothing left pending, which leaves
        // the slower way open.
        if (!KESTREL_CALL(OH_JSVM_CreateStringUtf8(env, json.data(), json.size(), &text)) ||
            !KESTREL_CALL(OH_JSVM_JsonParse(env, text, &res))) {
            dropPendingException("parsing a plain value's JSON text threw, made piece by piece");
            return nullptr;
        }
        return res;
    }
    void* newNumbers(size_t count, JSVM_Value& buffer) {
        // Returns the new buffer's own memory, eight bytes a number, so 3 numbers take 24 bytes.
        // The doubles have to be written there before valuesOf reads the same buffer. Null means
        // this shortcut is not available.
        void* data = nullptr;
        if (objectValues == nullptr ||
            !KESTREL_CALL(OH_JSVM_CreateArraybuffer(env, count * sizeof(double), &data, &buffer))) {
            dropPendingException("making an array's numbers threw, made piece by piece");
            return nullptr;
        }
        return data;
    }
    // The runtime's own Object.values, held since the runtime was made.
    JSVM_Value valuesOf(JSVM_Value buffer, size_t count) {
        JSVM_Value view = nullptr;
        JSVM_Value values = nullptr;
        JSVM_Value receiver = nullptr;
        JSVM_Value res = nullptr;
        // Lays a Float64Array over the whole buffer and calls Object.values on it, which returns
        // an ordinary array of the elements in index order: a buffer holding 1.5 and 2 becomes
        // [1.5, 2]. One engine call thus replaces a store for each element. The steps depend on
        // each other, so the first failure skips the rest.
        if (!KESTREL_CALL(OH_JSVM_CreateTypedarray(env, JSVM_FLOAT64_ARRAY, count, buffer, 0, &view)) ||
            !KESTREL_CALL(OH_JSVM_GetReferenceValue(env, objectValues, &values)) || values == nullptr ||
            !KESTREL_CALL(OH_JSVM_GetUndefined(env, &receiver)) ||
            !KESTREL_CALL(OH_JSVM_CallFunction(env, receiver, values, 1, &view, &res))) {
            dropPendingException("making an array's numbers threw, made piece by piece");
            return nullptr;
        }
        return res;
    }
    JSVM_Value newObject() {
        JSVM_Value res = nullptr;
        return KESTREL_CALL(OH_JSVM_CreateObject(env, &res)) ? res : nullptr;
    }
    // The attributes pass through as the engine's writable, enumerable and configurable
    // bits; 0 makes a read-only, hidden, fixed property.
    void defineProperties(JSVM_Value object, const Object& from, std::vector<JSVM_Value>& keys,
                          std::vector<JSVM_Value>& values) {
        // keys and values run parallel to the properties: entry i of each describes the same
        // property, so both must be at least as long as this list and in its order.
        const auto& properties = from.getProperties();
        std::vector<JSVM_PropertyDescriptor> descriptors;
        descriptors.reserve(properties.size());
        for (size_t i = 0; i < properties.size(); ++i) {
            // The null first field makes the engine take the name from the handle in keys[i], and
            // the three nulls after it say there is no method, getter or setter, only a value. A
            // property with all three attribute bits set carries 7.
            descriptors.push_back({nullptr, keys[i], nullptr, nullptr, nullptr, values[i],
                                   static_cast<JSVM_PropertyAttributes>(properties[i].getAttrs())});
        }
        // Defining, unlike assigning, creates own properties without running setters found on the
        // prototype chain.
        KESTREL_CALL(OH_JSVM_DefineProperties(env, object, descriptors.size(), descriptors.data()));
    }
    JSVM_Value newArray(uint32_t length) {
        JSVM_Value res = nullptr;
        return KESTREL_CALL(OH_JSVM_CreateArrayWithLength(env, length, &res)) ? res : nullptr;
    }
    void setElement(JSVM_Value array, uint32_t index, JSVM_Value element) {
        // This is an ordinary assignment: while the index is still a hole, the lookup goes on to
        // the prototype. A failure costs this one element, and the array keeps its length.
        if (!KESTREL_CALL(OH_JSVM_SetElement(env, array, index, element))) {
            dropPendingException("storing an array element threw, element left out");
        }
    }
    // Made with its length, trailing holes included.
    void finishArray(JSVM_Value, const Array&) {}

    // Storing an element can reach a setter a script put on Array.prototype, and a parse
    // can fail; what either throws is not the receiver's business.
    void dropPendingException(const char* what) {
        // Logs only if something was pending, so newNumbers can call this for a missing
        // objectValues without a misleading line.
        if (takeScriptException(env)) {
            KESTREL_LOG(". toJSVMValue: %{public}s", what);
        }
    }

    JSVM_Env env;
    // Borrowed from the runtime and not released here. Null turns off the shortcut for number
    // arrays.
    JSVM_Ref objectValues;
};

}  // namespace

// refusal is written only on failure, so the caller should pass one whose earlier content cannot
// be mistaken for a new refusal. A null result alone does not mean a refusal: kinds without a
// script form give it too.
JSVM_Value toJSVMValue(Runtime* runtime, const Variant& value, Error* refusal) {
    try {
        Maker maker(runtime, value);
        JSVM_Value res = maker.makeWhole(value);
        if (maker.failed() && refusal != nullptr) {
            *refusal = maker.failure();
        }
        return res;
    } catch (const std::bad_alloc&) {
        // Memory running out on the native side, such as while a vector grows, ends here and is
        // reported like an oversized value, so no bad_alloc from the making reaches the caller.
        const Error noMemory(kErrorCodeValueTooLarge, "value too large to cross whole: no memory for making the value");
        KESTREL_LOG(". toJSVMValue: %{public}s", noMemory.message.c_str());
        if (refusal != nullptr) {
            *refusal = noMemory;
        }
        return nullptr;
    }
}
