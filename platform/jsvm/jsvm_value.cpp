// Values: type tests, reading and making primitives, strings, arrays and array buffers.
#include <cstdlib>

#include "jsvm_internal.h"

using namespace jsvm;

namespace {

// Arrays up to this length get their element storage at once; longer ones only get the
// length, as `arr.length = n` does, so a huge length cannot exhaust memory up front.
constexpr size_t kPreallocatedArrayLength = 1u << 16;

// Deleter for the storage OH_JSVM_CreateArraybuffer allocates with calloc, so it must stay paired
// with free. It runs when the last owner of the backing store lets go, and must not call into the
// engine.
void FreeBackingStore(void* data, size_t, void*) {
    std::free(data);
}

}  // namespace

// Finer than JavaScript's typeof: null has its own type instead of counting as an object, and
// externals are told apart. Functions are tested before objects because they are objects too.
// Arrays, dates and other such objects all report JSVM_OBJECT.
JSVM_Status OH_JSVM_Typeof(JSVM_Env jsvmEnv, JSVM_Value value, JSVM_ValueType* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(value);
    JSVM_CHECK_ARG(result);
    v8::Local<v8::Value> local = ToV8(value);
    if (local->IsNumber()) {
        *result = JSVM_NUMBER;
    } else if (local->IsBigInt()) {
        *result = JSVM_BIGINT;
    } else if (local->IsString()) {
        *result = JSVM_STRING;
    } else if (local->IsFunction()) {
        *result = JSVM_FUNCTION;
    } else if (local->IsExternal()) {  // before IsObject: an external is an object too
        *result = JSVM_EXTERNAL;
    } else if (local->IsObject()) {
        *result = JSVM_OBJECT;
    } else if (local->IsBoolean()) {
        *result = JSVM_BOOLEAN;
    } else if (local->IsUndefined()) {
        *result = JSVM_UNDEFINED;
    } else if (local->IsSymbol()) {
        *result = JSVM_SYMBOL;
    } else if (local->IsNull()) {
        *result = JSVM_NULL;
    } else {
        return JSVM_INVALID_ARG;
    }
    return JSVM_OK;
}

// The right-hand side must be a function. Script's instanceof would also take a callable-free
// object with a Symbol.hasInstance method, but that gets JSVM_FUNCTION_EXPECTED here.
JSVM_Status OH_JSVM_Instanceof(JSVM_Env jsvmEnv, JSVM_Value object, JSVM_Value constructor, bool* result) {
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(object);
    JSVM_CHECK_ARG(constructor);
    JSVM_CHECK_ARG(result);
    v8::Local<v8::Value> ctor = ToV8(constructor);
    JSVM_RETURN_IF_FALSE(ctor->IsFunction(), JSVM_FUNCTION_EXPECTED);
    // May run a Symbol.hasInstance method.
    v8::Maybe<bool> isInstance = ToV8(object)->InstanceOf(context, ctor.As<v8::Object>());
    // Nothing means that script run by the test threw. The result is left unwritten and the status
    // comes from the try-catch.
    if (isInstance.IsNothing()) {
        return tryCatch.Failure();
    }
    *result = isInstance.FromJust();
    return JSVM_OK;
}

// Behaves as ===: no conversion, objects compared by identity, NaN unequal to itself, and +0 equal
// to -0.
JSVM_Status OH_JSVM_StrictEquals(JSVM_Env jsvmEnv, JSVM_Value lhs, JSVM_Value rhs, bool* result) {
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(lhs);
    JSVM_CHECK_ARG(rhs);
    JSVM_CHECK_ARG(result);
    *result = ToV8(lhs)->StrictEquals(ToV8(rhs));
    return JSVM_OK;
}

// Each use defines one whole API function, with test naming the v8::Value method to call. A value
// of another kind is an ordinary answer, false with JSVM_OK, and not an error.
#define JSVM_TYPE_TEST(name, test)                                       \
    JSVM_Status name(JSVM_Env jsvmEnv, JSVM_Value value, bool* result) { \
        JSVM_PREAMBLE(jsvmEnv);                                          \
        JSVM_CHECK_ARG(value);                                           \
        JSVM_CHECK_ARG(result);                                          \
        *result = ToV8(value)->test();                                   \
        return JSVM_OK;                                                  \
    }

// IsArray does not hold for typed arrays, which have their own test. IsNativeError looks for real
// error objects, so a plain object with a message property is not one.
JSVM_TYPE_TEST(OH_JSVM_IsArray, IsArray)
JSVM_TYPE_TEST(OH_JSVM_IsArraybuffer, IsArrayBuffer)
JSVM_TYPE_TEST(OH_JSVM_IsError, IsNativeError)
JSVM_TYPE_TEST(OH_JSVM_IsPromise, IsPromise)
JSVM_TYPE_TEST(OH_JSVM_IsTypedarray, IsTypedArray)
JSVM_TYPE_TEST(OH_JSVM_IsDataview, IsDataView)

#undef JSVM_TYPE_TEST

JSVM_Status OH_JSVM_IsDetachedArraybuffer(JSVM_Env jsvmEnv, JSVM_Value value, bool* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(value);
    JSVM_CHECK_ARG(result);
    // The cast is valid only for an array buffer, so the kind is tested first. Anything else
    // reports false rather than an error.
    v8::Local<v8::Value> local = ToV8(value);
    *result = local->IsArrayBuffer() && local.As<v8::ArrayBuffer>()->WasDetached();
    return JSVM_OK;
}

// There is no truthiness conversion: the number 0 or an empty string gives JSVM_BOOLEAN_EXPECTED,
// not false.
JSVM_Status OH_JSVM_GetValueBool(JSVM_Env jsvmEnv, JSVM_Value value, bool* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(value);
    JSVM_CHECK_ARG(result);
    v8::Local<v8::Value> local = ToV8(value);
    JSVM_RETURN_IF_FALSE(local->IsBoolean(), JSVM_BOOLEAN_EXPECTED);
    *result = local.As<v8::Boolean>()->Value();
    return JSVM_OK;
}

// The value comes back unchanged, NaN and infinities included. BigInts and numeric strings are not
// numbers here and are refused.
JSVM_Status OH_JSVM_GetValueDouble(JSVM_Env jsvmEnv, JSVM_Value value, double* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(value);
    JSVM_CHECK_ARG(result);
    v8::Local<v8::Value> local = ToV8(value);
    JSVM_RETURN_IF_FALSE(local->IsNumber(), JSVM_NUMBER_EXPECTED);
    *result = local.As<v8::Number>()->Value();
    return JSVM_OK;
}

// Numbers convert as JavaScript's ToInt32 / ToUint32 do (modulo 2^32; NaN and infinities
// give 0); a number runs no script on the way.
JSVM_Status OH_JSVM_GetValueInt32(JSVM_Env jsvmEnv, JSVM_Value value, int32_t* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(value);
    JSVM_CHECK_ARG(result);
    v8::Local<v8::Value> local = ToV8(value);
    // This check is what makes FromJust below acceptable: converting a number cannot throw, while
    // an object could run script and fail. As examples, 4294967301 gives 5 and 2147483648 gives
    // -2147483648.
    JSVM_RETURN_IF_FALSE(local->IsNumber(), JSVM_NUMBER_EXPECTED);
    *result = local->Int32Value(context).FromJust();
    return JSVM_OK;
}

JSVM_Status OH_JSVM_GetValueUint32(JSVM_Env jsvmEnv, JSVM_Value value, uint32_t* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(value);
    JSVM_CHECK_ARG(result);
    v8::Local<v8::Value> local = ToV8(value);
    // The same guard as in the signed version. Here -1 gives 4294967295 and 3.7 gives 3.
    JSVM_RETURN_IF_FALSE(local->IsNumber(), JSVM_NUMBER_EXPECTED);
    *result = local->Uint32Value(context).FromJust();
    return JSVM_OK;
}

// Without a buffer: the UTF-8 length in bytes. With one: at most bufsize - 1 bytes (never
// half a character), then a NUL; result gets the bytes written without the NUL.
JSVM_Status OH_JSVM_GetValueStringUtf8(JSVM_Env jsvmEnv, JSVM_Value value, char* buf, size_t bufsize, size_t* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(value);
    v8::Local<v8::Value> local = ToV8(value);
    JSVM_RETURN_IF_FALSE(local->IsString(), JSVM_STRING_EXPECTED);
    v8::Local<v8::String> string = local.As<v8::String>();
    // Measuring mode. The length leaves out the NUL, so a caller needs a buffer one byte larger.
    // Here result is required, as it is the sole output; when copying it is optional.
    if (buf == nullptr) {
        JSVM_CHECK_ARG(result);
        *result = static_cast<size_t>(string->Utf8Length(isolate));
        return JSVM_OK;
    }
    // There is no room even for the NUL, so buf is left untouched. Returning here also keeps
    // bufsize - 1 below from wrapping to a huge capacity.
    if (bufsize == 0) {
        if (result != nullptr) {
            *result = 0;
        }
        return JSVM_OK;
    }
    // One byte is held back for the NUL, and the rest is capped because WriteUtf8 takes an int.
    const size_t capacity = bufsize - 1 > INT32_MAX ? INT32_MAX : bufsize - 1;
    // Unpaired surrogates are written as the replacement character U+FFFD, which keeps the output
    // valid UTF-8. V8 is told not to add a NUL, since it would do so only when space remained; the
    // next line always adds it.
    int written = string->WriteUtf8(isolate, buf, static_cast<int>(capacity), nullptr,
                                    v8::String::REPLACE_INVALID_UTF8 | v8::String::NO_NULL_TERMINATION);
    // In range because written is at most bufsize - 1. With bufsize 5 the capacity is 4: for a
    // text of a 1-byte, a 2-byte and a 3-byte character, 3 bytes are written, the last character
    // does not fit, and the NUL goes to buf[3].
    buf[written] = '\0';
    if (result != nullptr) {
        *result = static_cast<size_t>(written);
    }
    return JSVM_OK;
}

// Both outputs are optional. The data pointer is borrowed: the local shared pointer is released on
// return, so the caller must keep the array buffer alive while using the memory.
JSVM_Status OH_JSVM_GetArraybufferInfo(JSVM_Env jsvmEnv, JSVM_Value arraybuffer, void** data, size_t* byteLength) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(arraybuffer);
    v8::Local<v8::Value> local = ToV8(arraybuffer);
    JSVM_RETURN_IF_FALSE(local->IsArrayBuffer(), JSVM_ARRAYBUFFER_EXPECTED);
    std::shared_ptr<v8::BackingStore> store = local.As<v8::ArrayBuffer>()->GetBackingStore();
    if (data != nullptr) {
        *data = store->Data();
    }
    if (byteLength != nullptr) {
        *byteLength = store->ByteLength();
    }
    return JSVM_OK;
}

JSVM_Status OH_JSVM_CoerceToString(JSVM_Env jsvmEnv, JSVM_Value value, JSVM_Value* result) {
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(value);
    JSVM_CHECK_ARG(result);
    v8::Local<v8::String> string;
    // An object's own toString or Symbol.toPrimitive may run here and throw. A symbol cannot be
    // converted and throws a TypeError.
    if (!ToV8(value)->ToString(context).ToLocal(&string)) {
        return tryCatch.Failure();
    }
    *result = ToJsvm(string);
    return JSVM_OK;
}

// The engine's own JSON parser, as JSON.parse without a reviver; text that is not JSON
// leaves the SyntaxError pending.
JSVM_Status OH_JSVM_JsonParse(JSVM_Env jsvmEnv, JSVM_Value jsonString, JSVM_Value* result) {
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(jsonString);
    JSVM_CHECK_ARG(result);
    v8::Local<v8::Value> text = ToV8(jsonString);
    // Stricter than JSON.parse in script, which would first convert its argument to a string.
    JSVM_RETURN_IF_FALSE(text->IsString(), JSVM_STRING_EXPECTED);
    v8::Local<v8::Value> parsed;
    if (!v8::JSON::Parse(context, text.As<v8::String>()).ToLocal(&parsed)) {
        return tryCatch.Failure();
    }
    *result = ToJsvm(parsed);
    return JSVM_OK;
}

// Undefined, null and the booleans are fixed values of the isolate, so these getters create no new
// objects.
JSVM_Status OH_JSVM_GetUndefined(JSVM_Env jsvmEnv, JSVM_Value* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(result);
    *result = ToJsvm(v8::Undefined(isolate));
    return JSVM_OK;
}

JSVM_Status OH_JSVM_GetNull(JSVM_Env jsvmEnv, JSVM_Value* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(result);
    *result = ToJsvm(v8::Null(isolate));
    return JSVM_OK;
}

JSVM_Status OH_JSVM_GetBoolean(JSVM_Env jsvmEnv, bool value, JSVM_Value* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(result);
    *result = ToJsvm(v8::Boolean::New(isolate, value));
    return JSVM_OK;
}

// Any double is accepted, including NaN and infinities. JavaScript has one number type, so
// OH_JSVM_Typeof reports JSVM_NUMBER for this and for both integer creators below.
JSVM_Status OH_JSVM_CreateDouble(JSVM_Env jsvmEnv, double value, JSVM_Value* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(result);
    *result = ToJsvm(v8::Number::New(isolate, value));
    return JSVM_OK;
}

JSVM_Status OH_JSVM_CreateInt32(JSVM_Env jsvmEnv, int32_t value, JSVM_Value* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(result);
    *result = ToJsvm(v8::Integer::New(isolate, value));
    return JSVM_OK;
}

// The unsigned factory matters above INT32_MAX: passed through the signed one, 4294967295 would
// become -1.
JSVM_Status OH_JSVM_CreateUint32(JSVM_Env jsvmEnv, uint32_t value, JSVM_Value* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(result);
    *result = ToJsvm(v8::Integer::NewFromUnsigned(isolate, value));
    return JSVM_OK;
}

// `length` bytes of str, embedded NULs included; SIZE_MAX means up to the first NUL.
JSVM_Status OH_JSVM_CreateStringUtf8(JSVM_Env jsvmEnv, const char* str, size_t length, JSVM_Value* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(result);
    // A null str is allowed only with length 0 and gives the empty string. Null with SIZE_MAX is
    // refused, as there would be nothing to scan.
    JSVM_RETURN_IF_FALSE(str != nullptr || length == 0, JSVM_INVALID_ARG);
    if (str == nullptr) {
        *result = ToJsvm(v8::String::Empty(isolate));
        return JSVM_OK;
    }
    // This must come before the upper limit check, which would otherwise reject SIZE_MAX itself.
    if (length == SIZE_MAX) {
        length = std::strlen(str);
    }
    // V8 takes the length as an int and reads a negative one as "up to the NUL", so a larger
    // length must not reach the cast.
    JSVM_RETURN_IF_FALSE(length <= INT32_MAX, JSVM_INVALID_ARG);
    v8::Local<v8::String> string;
    // The conversion gives an empty handle when the text exceeds V8's longest string.
    JSVM_RETURN_IF_FALSE(
        v8::String::NewFromUtf8(isolate, str, v8::NewStringType::kNormal, static_cast<int>(length)).ToLocal(&string),
        JSVM_GENERIC_FAILURE);
    *result = ToJsvm(string);
    return JSVM_OK;
}

JSVM_Status OH_JSVM_CreateObject(JSVM_Env jsvmEnv, JSVM_Value* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(result);
    *result = ToJsvm(v8::Object::New(isolate));
    return JSVM_OK;
}

JSVM_Status OH_JSVM_CreateArray(JSVM_Env jsvmEnv, JSVM_Value* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(result);
    *result = ToJsvm(v8::Array::New(isolate));
    return JSVM_OK;
}

// The elements are holes, not undefined values. A length of 65536 still gets its storage at once,
// while 65537 takes the route of setting the length property.
JSVM_Status OH_JSVM_CreateArrayWithLength(JSVM_Env jsvmEnv, size_t length, JSVM_Value* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(result);
    JSVM_RETURN_IF_FALSE(length <= UINT32_MAX, JSVM_INVALID_ARG);  // the longest array there is
    if (length <= kPreallocatedArrayLength) {
        *result = ToJsvm(v8::Array::New(isolate, static_cast<int>(length)));
        return JSVM_OK;
    }
    v8::Local<v8::Array> array = v8::Array::New(isolate);
    // The length is passed as a double because it can be as large as 4294967295, beyond the signed
    // integer range.
    v8::Maybe<bool> set = array->Set(context, v8::String::NewFromUtf8Literal(isolate, "length"),
                                     v8::Number::New(isolate, static_cast<double>(length)));
    // Covers both ways to fail: an exception, which gives Nothing, and a plain false.
    JSVM_RETURN_IF_FALSE(set.FromMaybe(false), JSVM_GENERIC_FAILURE);
    *result = ToJsvm(array);
    return JSVM_OK;
}

// Zero-filled, writable storage. It is allocated here rather than by V8, which aborts the
// process when an allocation fails; here a failure is a status.
JSVM_Status OH_JSVM_CreateArraybuffer(JSVM_Env jsvmEnv, size_t byteLength, void** data, JSVM_Value* result) {
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(result);
    v8::Local<v8::ArrayBuffer> buffer;
    // Kept apart because calloc may return null for zero bytes, which the check below would
    // mistake for running out of memory.
    if (byteLength == 0) {
        buffer = v8::ArrayBuffer::New(isolate, 0);
    } else {
        void* storage = std::calloc(byteLength, 1);
        JSVM_RETURN_IF_FALSE(storage != nullptr, JSVM_GENERIC_FAILURE);
        // From here the backing store owns the storage and frees it through the deleter, so no
        // path below may free it by hand.
        std::shared_ptr<v8::BackingStore> store =
            v8::ArrayBuffer::NewBackingStore(storage, byteLength, FreeBackingStore, nullptr);
        buffer = v8::ArrayBuffer::New(isolate, std::move(store));
    }
    // The address is read back from the buffer because store has been moved away, and this serves
    // the zero-length branch as well. It stays the buffer's memory, which the caller must not
    // free.
    if (data != nullptr) {
        *data = buffer->GetBackingStore()->Data();
    }
    *result = ToJsvm(buffer);
    return JSVM_OK;
}
