// Objects and properties.
#include "jsvm_internal.h"

namespace jsvm {

namespace {

// The object an operation works on. Primitives other than null and undefined are boxed, so
// that e.g. the length of a string can be read; null and undefined are refused without
// the TypeError that ToObject would leave pending.
JSVM_Status ToObject(v8::Local<v8::Context> context, JSVM_Value value, v8::Local<v8::Object>* object) {
    JSVM_CHECK_ARG(value);
    v8::Local<v8::Value> local = ToV8(value);
    JSVM_RETURN_IF_FALSE(!local->IsNullOrUndefined(), JSVM_OBJECT_EXPECTED);
    // An object is handed back as itself, so writes through the handle reach the caller's object.
    // The box made further down for a primitive is new on each call, so a value stored on it can't
    // be read back by a later call.
    if (local->IsObject()) {
        *object = local.As<v8::Object>();
        return JSVM_OK;
    }
    JSVM_RETURN_IF_FALSE(local->ToObject(context).ToLocal(object), JSVM_OBJECT_EXPECTED);
    return JSVM_OK;
}

// Builds a property key from a null-terminated string; no length is passed, so V8 measures it.
// This is also where the named property functions get their null check on the name. The key is
// internalized because V8 looks properties up by unique names. Creation fails when the text
// exceeds V8's maximum string length, and no exception is left pending then.
JSVM_Status NewName(v8::Isolate* isolate, const char* utf8name, v8::Local<v8::String>* name) {
    JSVM_CHECK_ARG(utf8name);
    JSVM_RETURN_IF_FALSE(v8::String::NewFromUtf8(isolate, utf8name, v8::NewStringType::kInternalized).ToLocal(name),
                         JSVM_GENERIC_FAILURE);
    return JSVM_OK;
}

// Picks the key of one descriptor: utf8name wins when both fields are set, and name is read only
// without it. A name handle must already be a string or symbol; a number is refused with
// JSVM_NAME_EXPECTED, not converted.
JSVM_Status DescriptorName(v8::Isolate* isolate, const JSVM_PropertyDescriptor& property, v8::Local<v8::Name>* name) {
    if (property.utf8name != nullptr) {
        v8::Local<v8::String> string;
        // On failure the string stays empty and so does the result, so callers have to test the
        // status before using the name.
        JSVM_Status status = NewName(isolate, property.utf8name, &string);
        *name = string;
        return status;
    }
    JSVM_RETURN_IF_FALSE(property.name != nullptr, JSVM_NAME_EXPECTED);
    v8::Local<v8::Value> value = ToV8(property.name);
    JSVM_RETURN_IF_FALSE(value->IsName(), JSVM_NAME_EXPECTED);
    *name = value.As<v8::Name>();
    return JSVM_OK;
}

// Makes one half of an accessor pair. A missing half becomes undefined, not an empty handle,
// because V8 reads an empty handle as "field not given". Redefining a configurable getter and
// setter pair with a getter alone therefore removes the old setter, where an empty handle would
// keep it.
JSVM_Status AccessorFunction(Env* env, v8::Local<v8::Context> context, JSVM_Callback callback,
                             v8::Local<v8::Value>* result) {
    if (callback == nullptr) {
        *result = v8::Undefined(env->vm->isolate);
        return JSVM_OK;
    }
    JSVM_CHECK_ARG(callback->callback);
    v8::Local<v8::Function> function;
    JSVM_RETURN_IF_FALSE(NewFunction(env, context, {}, callback).ToLocal(&function), JSVM_GENERIC_FAILURE);
    *result = function;
    return JSVM_OK;
}

}  // namespace

// Defines the properties in array order and stops at the first failure; those already defined stay
// on the object. On JSVM_PENDING_EXCEPTION the exception is still V8's, so the caller needs a
// TryCatch around the call to collect it.
JSVM_Status DefineOwnProperties(Env* env, v8::Local<v8::Context> context, v8::Local<v8::Object> object, size_t count,
                                const JSVM_PropertyDescriptor* properties) {
    v8::Isolate* isolate = env->vm->isolate;
    for (size_t i = 0; i < count; ++i) {
        const JSVM_PropertyDescriptor& property = properties[i];
        v8::Local<v8::Name> name;
        JSVM_Status status = DescriptorName(isolate, property, &name);
        if (status != JSVM_OK) {
            return status;
        }
        // A bit that is absent means false, so zero attributes give a read-only, hidden, permanent
        // property. The writable flag is not used for accessors, which have no such attribute.
        const bool writable = (property.attributes & JSVM_WRITABLE) != 0;
        const bool enumerable = (property.attributes & JSVM_ENUMERABLE) != 0;
        const bool configurable = (property.attributes & JSVM_CONFIGURABLE) != 0;

        v8::Maybe<bool> defined = v8::Nothing<bool>();
        // The order of these tests settles descriptors with several fields set: a getter or setter
        // beats a method, and a method beats a value. The losing fields are ignored without an
        // error.
        if (property.getter != nullptr || property.setter != nullptr) {
            v8::Local<v8::Value> getter;
            v8::Local<v8::Value> setter;
            // The getter comes first, and if it fails the setter is not created; status then holds
            // the failure of whichever half stopped the chain.
            if ((status = AccessorFunction(env, context, property.getter, &getter)) != JSVM_OK ||
                (status = AccessorFunction(env, context, property.setter, &setter)) != JSVM_OK) {
                return status;
            }
            v8::PropertyDescriptor descriptor(getter, setter);
            // Both flags are set even when false. Left out, they would keep the current setting of
            // a property that already exists.
            descriptor.set_enumerable(enumerable);
            descriptor.set_configurable(configurable);
            defined = object->DefineProperty(context, name, descriptor);
        } else if (property.method != nullptr) {
            JSVM_CHECK_ARG(property.method->callback);
            // A method under a string key carries that key as its function name; for a symbol key
            // the empty handle passes no name on.
            v8::Local<v8::String> functionName = name->IsString() ? name.As<v8::String>() : v8::Local<v8::String>();
            v8::Local<v8::Function> function;
            JSVM_RETURN_IF_FALSE(NewFunction(env, context, functionName, property.method).ToLocal(&function),
                                 JSVM_GENERIC_FAILURE);
            v8::PropertyDescriptor descriptor(function, writable);
            descriptor.set_enumerable(enumerable);
            descriptor.set_configurable(configurable);
            defined = object->DefineProperty(context, name, descriptor);
        } else {
            // Plain data properties take the engine's direct paths, as the platform's own
            // implementation does: an ordinary writable, enumerable, configurable property
            // is created like an assignment to a fresh own property, any other one is
            // defined with its attribute bits, without a full property descriptor.
            v8::Local<v8::Value> value =
                property.value != nullptr ? ToV8(property.value) : v8::Local<v8::Value>(v8::Undefined(isolate));
            if (writable && enumerable && configurable) {
                defined = object->CreateDataProperty(context, name, value);
            } else {
                // V8's bits say what is forbidden, the reverse of the descriptor's. With only
                // JSVM_ENUMERABLE given, writable and configurable are false, so the result is
                // ReadOnly | DontDelete.
                int attributes = v8::None;
                if (!writable) {
                    attributes |= v8::ReadOnly;
                }
                if (!enumerable) {
                    attributes |= v8::DontEnum;
                }
                if (!configurable) {
                    attributes |= v8::DontDelete;
                }
                defined =
                    object->DefineOwnProperty(context, name, value, static_cast<v8::PropertyAttribute>(attributes));
            }
        }
        // Nothing: a proxy trap threw. false: the object refused, e.g. a property of that
        // name exists and is not configurable.
        if (defined.IsNothing()) {
            return JSVM_PENDING_EXCEPTION;
        }
        if (!defined.FromJust()) {
            return JSVM_GENERIC_FAILURE;
        }
    }
    return JSVM_OK;
}

}  // namespace jsvm

using namespace jsvm;

JSVM_Status OH_JSVM_GetGlobal(JSVM_Env jsvmEnv, JSVM_Value* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(result);
    *result = ToJsvm(context->Global());
    return JSVM_OK;
}

// Unlike the property functions below, this one does not box primitives: defining properties on a
// temporary wrapper would have no lasting effect, so a string or number gets JSVM_OBJECT_EXPECTED.
JSVM_Status OH_JSVM_DefineProperties(JSVM_Env jsvmEnv, JSVM_Value object, size_t propertyCount,
                                     const JSVM_PropertyDescriptor* properties) {
    // The preamble brings in the env_, context, isolate and tryCatch used by the functions that
    // may run script, such as getters, setters and proxy traps.
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    // A null array is accepted only with a count of zero, where the loop never reads it.
    JSVM_RETURN_IF_FALSE(propertyCount == 0 || properties != nullptr, JSVM_INVALID_ARG);
    JSVM_CHECK_ARG(object);
    JSVM_RETURN_IF_FALSE(ToV8(object)->IsObject(), JSVM_OBJECT_EXPECTED);
    JSVM_Status status = DefineOwnProperties(env_, context, ToV8(object).As<v8::Object>(), propertyCount, properties);
    // Only a thrown exception goes through tryCatch; the other statuses come from checks or
    // refusals and are returned unchanged.
    return status == JSVM_PENDING_EXCEPTION ? tryCatch.Failure() : status;
}

JSVM_Status OH_JSVM_GetAllPropertyNames(JSVM_Env jsvmEnv, JSVM_Value object, JSVM_KeyCollectionMode keyMode,
                                        JSVM_KeyFilter keyFilter, JSVM_KeyConversion keyConversion,
                                        JSVM_Value* result) {
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(result);
    v8::Local<v8::Object> target;
    JSVM_Status status = ToObject(context, object, &target);
    if (status != JSVM_OK) {
        return status;
    }
    // The modes are translated case by case, so a value outside the enum is refused before it can
    // reach V8 through a cast.
    v8::KeyCollectionMode mode;
    switch (keyMode) {
        case JSVM_KEY_INCLUDE_PROTOTYPES:
            mode = v8::KeyCollectionMode::kIncludePrototypes;
            break;
        case JSVM_KEY_OWN_ONLY:
            mode = v8::KeyCollectionMode::kOwnOnly;
            break;
        default:
            return JSVM_INVALID_ARG;
    }
    v8::KeyConversionMode conversion;
    switch (keyConversion) {
        // Decides how index keys are returned: for an array with one element the key is the number
        // 0 here, and the string "0" in the other mode.
        case JSVM_KEY_KEEP_NUMBERS:
            conversion = v8::KeyConversionMode::kKeepNumbers;
            break;
        case JSVM_KEY_NUMBERS_TO_STRINGS:
            conversion = v8::KeyConversionMode::kConvertToString;
            break;
        default:
            return JSVM_INVALID_ARG;
    }
    // The filter bits are V8's PropertyFilter bits.
    constexpr int kKnownFilterBits =
        JSVM_KEY_WRITABLE | JSVM_KEY_ENUMERABLE | JSVM_KEY_CONFIGURABLE | JSVM_KEY_SKIP_STRINGS | JSVM_KEY_SKIP_SYMBOLS;
    // The filter is cast straight to V8's type below, so a bit outside the five known ones is
    // refused first. Zero passes and filters nothing.
    JSVM_RETURN_IF_FALSE((static_cast<int>(keyFilter) & ~kKnownFilterBits) == 0, JSVM_INVALID_ARG);
    v8::Local<v8::Array> names;
    if (!target
             ->GetPropertyNames(context, mode, static_cast<v8::PropertyFilter>(keyFilter),
                                v8::IndexFilter::kIncludeIndices, conversion)
             .ToLocal(&names)) {
        return tryCatch.Failure();
    }
    *result = ToJsvm(names);
    return JSVM_OK;
}

// A property that isn't found gives undefined with JSVM_OK, so the status can't tell it from one
// that holds undefined. The key may be any value; turning an object into a key can run its
// toString, which may throw as a getter may.
JSVM_Status OH_JSVM_GetProperty(JSVM_Env jsvmEnv, JSVM_Value object, JSVM_Value key, JSVM_Value* result) {
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(key);
    JSVM_CHECK_ARG(result);
    v8::Local<v8::Object> target;
    JSVM_Status status = ToObject(context, object, &target);
    if (status != JSVM_OK) {
        return status;
    }
    v8::Local<v8::Value> value;
    if (!target->Get(context, ToV8(key)).ToLocal(&value)) {
        return tryCatch.Failure();
    }
    *result = ToJsvm(value);
    return JSVM_OK;
}

// Works like a script assignment, not a definition: a setter found on the object or its prototype
// chain receives the value, and no own property is made then.
JSVM_Status OH_JSVM_SetProperty(JSVM_Env jsvmEnv, JSVM_Value object, JSVM_Value key, JSVM_Value value) {
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(key);
    JSVM_CHECK_ARG(value);
    v8::Local<v8::Object> target;
    JSVM_Status status = ToObject(context, object, &target);
    if (status != JSVM_OK) {
        return status;
    }
    v8::Maybe<bool> set = target->Set(context, ToV8(key), ToV8(value));
    if (set.IsNothing()) {
        return tryCatch.Failure();
    }
    return set.FromJust() ? JSVM_OK : JSVM_GENERIC_FAILURE;
}

JSVM_Status OH_JSVM_GetNamedProperty(JSVM_Env jsvmEnv, JSVM_Value object, const char* utf8name, JSVM_Value* result) {
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(result);
    v8::Local<v8::Object> target;
    JSVM_Status status = ToObject(context, object, &target);
    if (status != JSVM_OK) {
        return status;
    }
    v8::Local<v8::String> name;
    // The name is checked after the object, so undefined together with a null name reports
    // JSVM_OBJECT_EXPECTED.
    if ((status = NewName(isolate, utf8name, &name)) != JSVM_OK) {
        return status;
    }
    v8::Local<v8::Value> value;
    if (!target->Get(context, name).ToLocal(&value)) {
        return tryCatch.Failure();
    }
    *result = ToJsvm(value);
    return JSVM_OK;
}

// A name that spells an array index addresses the element: "0" writes the same slot as
// OH_JSVM_SetElement with index 0.
JSVM_Status OH_JSVM_SetNamedProperty(JSVM_Env jsvmEnv, JSVM_Value object, const char* utf8name, JSVM_Value value) {
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(value);
    v8::Local<v8::Object> target;
    JSVM_Status status = ToObject(context, object, &target);
    if (status != JSVM_OK) {
        return status;
    }
    v8::Local<v8::String> name;
    if ((status = NewName(isolate, utf8name, &name)) != JSVM_OK) {
        return status;
    }
    v8::Maybe<bool> set = target->Set(context, name, ToV8(value));
    if (set.IsNothing()) {
        return tryCatch.Failure();
    }
    return set.FromJust() ? JSVM_OK : JSVM_GENERIC_FAILURE;
}

// Strings can be read too, through their box: index 1 of "abc" gives "b". An index with no
// element, own or inherited, gives undefined and JSVM_OK.
JSVM_Status OH_JSVM_GetElement(JSVM_Env jsvmEnv, JSVM_Value object, uint32_t index, JSVM_Value* result) {
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(result);
    v8::Local<v8::Object> target;
    JSVM_Status status = ToObject(context, object, &target);
    if (status != JSVM_OK) {
        return status;
    }
    v8::Local<v8::Value> value;
    if (!target->Get(context, index).ToLocal(&value)) {
        return tryCatch.Failure();
    }
    *result = ToJsvm(value);
    return JSVM_OK;
}

// Own or inherited, as the script's `index in object`.
JSVM_Status OH_JSVM_HasElement(JSVM_Env jsvmEnv, JSVM_Value object, uint32_t index, bool* result) {
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(result);
    v8::Local<v8::Object> target;
    JSVM_Status status = ToObject(context, object, &target);
    if (status != JSVM_OK) {
        return status;
    }
    // Because of the boxing, index 1 of the string "abc" gives true, where the script operator
    // would throw a TypeError for a primitive. A proxy's has trap can still throw.
    v8::Maybe<bool> has = target->Has(context, index);
    if (has.IsNothing()) {
        return tryCatch.Failure();
    }
    *result = has.FromJust();
    return JSVM_OK;
}

// The object's prototype, read as Node-API's napi_get_prototype reads it.
JSVM_Status OH_JSVM_GetPrototype(JSVM_Env jsvmEnv, JSVM_Value object, JSVM_Value* result) {
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(result);
    v8::Local<v8::Object> target;
    // For a primitive this leads to the prototype of its wrapper, so a number yields
    // Number.prototype.
    JSVM_Status status = ToObject(context, object, &target);
    if (status != JSVM_OK) {
        return status;
    }
    *result = ToJsvm(target->GetPrototype());
    return JSVM_OK;
}

// Storing past the end of an array grows it: index 5 on an array of length 2 makes the length 6
// and leaves holes between. The largest uint32_t, 4294967295, is not an array index in ECMAScript,
// so it becomes an ordinary property and the length stays.
JSVM_Status OH_JSVM_SetElement(JSVM_Env jsvmEnv, JSVM_Value object, uint32_t index, JSVM_Value value) {
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(value);
    v8::Local<v8::Object> target;
    JSVM_Status status = ToObject(context, object, &target);
    if (status != JSVM_OK) {
        return status;
    }
    v8::Maybe<bool> set = target->Set(context, index, ToV8(value));
    if (set.IsNothing()) {
        return tryCatch.Failure();
    }
    return set.FromJust() ? JSVM_OK : JSVM_GENERIC_FAILURE;
}

// Reads the length directly without running script, so no tryCatch is needed. Holes count towards
// it. Typed arrays, array-like objects and proxies around arrays are refused with
// JSVM_ARRAY_EXPECTED.
JSVM_Status OH_JSVM_GetArrayLength(JSVM_Env jsvmEnv, JSVM_Value value, uint32_t* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(value);
    JSVM_CHECK_ARG(result);
    v8::Local<v8::Value> local = ToV8(value);
    JSVM_RETURN_IF_FALSE(local->IsArray(), JSVM_ARRAY_EXPECTED);
    *result = local.As<v8::Array>()->Length();
    return JSVM_OK;
}
