// Typed arrays and DataViews over array buffers, checked as JSVM-API checks them: an
// offset that is not a multiple of the element size, or a view that reaches past the
// buffer's end, leaves a RangeError pending.
#include <cstdint>
#include <limits>

#include "jsvm_internal.h"

using namespace jsvm;

namespace {

// Bytes per element, used both to check alignment and to turn the remaining bytes of a buffer into
// an element count.
size_t ElementSize(JSVM_TypedarrayType type) {
    switch (type) {
        case JSVM_INT8_ARRAY:
        case JSVM_UINT8_ARRAY:
        case JSVM_UINT8_CLAMPED_ARRAY:
            return 1;
        case JSVM_INT16_ARRAY:
        case JSVM_UINT16_ARRAY:
            return 2;
        case JSVM_INT32_ARRAY:
        case JSVM_UINT32_ARRAY:
        case JSVM_FLOAT32_ARRAY:
            return 4;
        case JSVM_FLOAT64_ARRAY:
        case JSVM_BIGINT64_ARRAY:
        case JSVM_BIGUINT64_ARRAY:
            return 8;
    }
    // The type comes from the caller as a plain enum and may hold a value with no case above. Zero
    // marks it as unknown.
    return 0;
}

// The offset is in bytes but the length is in elements, as V8 expects. Nothing is checked here:
// the caller must already have verified alignment and bounds. A new array type needs a case here,
// in ElementSize and in TypeOf.
v8::Local<v8::TypedArray> MakeView(JSVM_TypedarrayType type, v8::Local<v8::ArrayBuffer> buffer, size_t offset,
                                   size_t length) {
    switch (type) {
        case JSVM_INT8_ARRAY:
            return v8::Int8Array::New(buffer, offset, length);
        case JSVM_UINT8_ARRAY:
            return v8::Uint8Array::New(buffer, offset, length);
        case JSVM_UINT8_CLAMPED_ARRAY:
            return v8::Uint8ClampedArray::New(buffer, offset, length);
        case JSVM_INT16_ARRAY:
            return v8::Int16Array::New(buffer, offset, length);
        case JSVM_UINT16_ARRAY:
            return v8::Uint16Array::New(buffer, offset, length);
        case JSVM_INT32_ARRAY:
            return v8::Int32Array::New(buffer, offset, length);
        case JSVM_UINT32_ARRAY:
            return v8::Uint32Array::New(buffer, offset, length);
        case JSVM_FLOAT32_ARRAY:
            return v8::Float32Array::New(buffer, offset, length);
        case JSVM_FLOAT64_ARRAY:
            return v8::Float64Array::New(buffer, offset, length);
        case JSVM_BIGINT64_ARRAY:
            return v8::BigInt64Array::New(buffer, offset, length);
        case JSVM_BIGUINT64_ARRAY:
            return v8::BigUint64Array::New(buffer, offset, length);
    }
    // An empty handle tells the caller that the type has no view class here.
    return v8::Local<v8::TypedArray>();
}

// Reverse of MakeView. The tests exclude one another, a clamped array not counting as a
// Uint8Array, so their order does not affect the result.
JSVM_TypedarrayType TypeOf(v8::Local<v8::TypedArray> view) {
    if (view->IsInt8Array())
        return JSVM_INT8_ARRAY;
    if (view->IsUint8Array())
        return JSVM_UINT8_ARRAY;
    if (view->IsUint8ClampedArray())
        return JSVM_UINT8_CLAMPED_ARRAY;
    if (view->IsInt16Array())
        return JSVM_INT16_ARRAY;
    if (view->IsUint16Array())
        return JSVM_UINT16_ARRAY;
    if (view->IsInt32Array())
        return JSVM_INT32_ARRAY;
    if (view->IsUint32Array())
        return JSVM_UINT32_ARRAY;
    if (view->IsFloat32Array())
        return JSVM_FLOAT32_ARRAY;
    if (view->IsFloat64Array())
        return JSVM_FLOAT64_ARRAY;
    if (view->IsBigInt64Array())
        return JSVM_BIGINT64_ARRAY;
    // The last kind is assumed rather than tested. A kind added to the enum needs its own test
    // above, or it would be reported as this one.
    return JSVM_BIGUINT64_ARRAY;
}

// Throws into the isolate and returns without unwinding any C++ code, so the caller must return
// right after it. The callers below take their status from their own try-catch rather than from
// this return value.
JSVM_Status ThrowRange(v8::Isolate* isolate, const char* fault) {
    v8::Local<v8::String> message;
    if (!v8::String::NewFromUtf8(isolate, fault).ToLocal(&message)) {
        return JSVM_GENERIC_FAILURE;
    }
    isolate->ThrowException(v8::Exception::RangeError(message));
    return JSVM_PENDING_EXCEPTION;
}

}  // namespace

// Length counts elements and byteOffset counts bytes. The new view shares the buffer's memory, so
// writes through either are seen by both.
JSVM_Status OH_JSVM_CreateTypedarray(JSVM_Env jsvmEnv, JSVM_TypedarrayType type, size_t length, JSVM_Value arraybuffer,
                                     size_t byteOffset, JSVM_Value* result) {
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(arraybuffer);
    JSVM_CHECK_ARG(result);
    v8::Local<v8::Value> value = ToV8(arraybuffer);
    JSVM_RETURN_IF_FALSE(value->IsArrayBuffer(), JSVM_INVALID_ARG);
    const size_t size = ElementSize(type);
    // An unknown type must be stopped here, since size is the divisor in the checks below.
    JSVM_RETURN_IF_FALSE(size != 0, JSVM_INVALID_ARG);
    v8::Local<v8::ArrayBuffer> buffer = value.As<v8::ArrayBuffer>();
    const size_t byteLength = buffer->ByteLength();
    const char* fault = nullptr;
    // An int32 view at offset 6 fails here, because 6 % 4 is 2, while offset 8 passes.
    if (byteOffset % size != 0) {
        fault = "start offset of the typed array must be a multiple of its element size";
    } else if (byteOffset > byteLength || length > (byteLength - byteOffset) / size) {
        fault = "invalid typed array length";
    }
    // For a 16-byte buffer and an int32 view at offset 8, (16 - 8) / 4 leaves room for 2 elements,
    // so length 3 is a fault. Dividing the remaining bytes avoids length * size, which could
    // overflow for a huge length. The offset is compared first so that the subtraction cannot
    // wrap.
    if (fault != nullptr) {
        ThrowRange(isolate, fault);
        return tryCatch.Failure();
    }
    v8::Local<v8::TypedArray> view = MakeView(type, buffer, byteOffset, length);
    JSVM_RETURN_IF_FALSE(!view.IsEmpty(), JSVM_GENERIC_FAILURE);
    *result = ToJsvm(view);
    return JSVM_OK;
}

// Each output is optional, and a null pointer skips it. A value that is not a typed array is
// refused, including a DataView, which has its own query.
JSVM_Status OH_JSVM_GetTypedarrayInfo(JSVM_Env jsvmEnv, JSVM_Value typedarray, JSVM_TypedarrayType* type,
                                      size_t* length, void** data, JSVM_Value* arraybuffer, size_t* byteOffset) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(typedarray);
    v8::Local<v8::Value> value = ToV8(typedarray);
    JSVM_RETURN_IF_FALSE(value->IsTypedArray(), JSVM_INVALID_ARG);
    v8::Local<v8::TypedArray> view = value.As<v8::TypedArray>();
    v8::Local<v8::ArrayBuffer> buffer = view->Buffer();
    if (type != nullptr) {
        *type = TypeOf(view);
    }
    // This is a count of elements, not bytes: a Float64Array over 32 bytes reports 4.
    if (length != nullptr) {
        *length = view->Length();
    }
    // Points at the view's first element rather than at the start of the buffer. With a byte
    // offset of 8 it is 8 past the buffer's data, so callers must not add byteOffset again. The
    // memory belongs to the buffer.
    if (data != nullptr) {
        *data = static_cast<uint8_t*>(buffer->Data()) + view->ByteOffset();
    }
    if (arraybuffer != nullptr) {
        *arraybuffer = ToJsvm(buffer);
    }
    if (byteOffset != nullptr) {
        *byteOffset = view->ByteOffset();
    }
    return JSVM_OK;
}

// Unlike a typed array, a DataView has no element size: the length is in bytes and the offset
// needs no alignment.
JSVM_Status OH_JSVM_CreateDataview(JSVM_Env jsvmEnv, size_t length, JSVM_Value arraybuffer, size_t byteOffset,
                                   JSVM_Value* result) {
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(arraybuffer);
    JSVM_CHECK_ARG(result);
    v8::Local<v8::Value> value = ToV8(arraybuffer);
    JSVM_RETURN_IF_FALSE(value->IsArrayBuffer(), JSVM_INVALID_ARG);
    v8::Local<v8::ArrayBuffer> buffer = value.As<v8::ArrayBuffer>();
    const size_t byteLength = buffer->ByteLength();
    // Offset 10 in a 16-byte buffer leaves 6 bytes, so length 6 passes and 7 does not. An offset
    // equal to the buffer's length is accepted with length 0. Testing the offset first keeps the
    // subtraction from wrapping.
    if (byteOffset > byteLength || length > byteLength - byteOffset) {
        ThrowRange(isolate, "byte offset and length of the DataView reach past the buffer's end");
        return tryCatch.Failure();
    }
    *result = ToJsvm(v8::DataView::New(buffer, byteOffset, length));
    return JSVM_OK;
}

// Optional outputs work as in OH_JSVM_GetTypedarrayInfo, except that the length here is in bytes.
JSVM_Status OH_JSVM_GetDataviewInfo(JSVM_Env jsvmEnv, JSVM_Value dataview, size_t* bytelength, void** data,
                                    JSVM_Value* arraybuffer, size_t* byteOffset) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(dataview);
    v8::Local<v8::Value> value = ToV8(dataview);
    JSVM_RETURN_IF_FALSE(value->IsDataView(), JSVM_INVALID_ARG);
    v8::Local<v8::DataView> view = value.As<v8::DataView>();
    v8::Local<v8::ArrayBuffer> buffer = view->Buffer();
    if (bytelength != nullptr) {
        *bytelength = view->ByteLength();
    }
    // The address already includes the view's byte offset.
    if (data != nullptr) {
        *data = static_cast<uint8_t*>(buffer->Data()) + view->ByteOffset();
    }
    if (arraybuffer != nullptr) {
        *arraybuffer = ToJsvm(buffer);
    }
    if (byteOffset != nullptr) {
        *byteOffset = view->ByteOffset();
    }
    return JSVM_OK;
}

// Makes a JavaScript Map with no entries, which is distinct from the plain object
// OH_JSVM_CreateObject gives.
JSVM_Status OH_JSVM_CreateMap(JSVM_Env jsvmEnv, JSVM_Value* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(result);
    *result = ToJsvm(v8::Map::New(isolate));
    return JSVM_OK;
}
