// Errors and the pending exception. Thrown values are not thrown into V8 at once: they
// wait in the env (as Node-API keeps them) until taken, or until the native callback
// returns and the trampoline throws them into the calling script.
#include "jsvm_internal.h"

using namespace jsvm;

namespace {

// An Error with `message`, and `code` as its "code" property when a code is given.
using ErrorFactory = v8::Local<v8::Value> (*)(v8::Local<v8::String>);

JSVM_Status MakeError(v8::Local<v8::Context> context, v8::Local<v8::String> message, v8::Local<v8::Value> code,
                      v8::Local<v8::Value>* result, ErrorFactory factory = v8::Exception::Error) {
    v8::Isolate* isolate = context->GetIsolate();
    v8::Local<v8::Value> error = factory(message);
    if (!code.IsEmpty()) {
        v8::Maybe<bool> set =
            error.As<v8::Object>()->Set(context, v8::String::NewFromUtf8Literal(isolate, "code"), code);
        JSVM_RETURN_IF_FALSE(set.FromMaybe(false), JSVM_GENERIC_FAILURE);
    }
    *result = error;
    return JSVM_OK;
}

}  // namespace

JSVM_Status OH_JSVM_Throw(JSVM_Env jsvmEnv, JSVM_Value error) {
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(error);
    env_->lastException.Reset(isolate, ToV8(error));
    return JSVM_OK;
}

JSVM_Status OH_JSVM_ThrowError(JSVM_Env jsvmEnv, const char* code, const char* msg) {
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(msg);
    v8::Local<v8::String> message;
    JSVM_RETURN_IF_FALSE(v8::String::NewFromUtf8(isolate, msg).ToLocal(&message), JSVM_GENERIC_FAILURE);
    v8::Local<v8::String> codeValue;
    if (code != nullptr) {
        JSVM_RETURN_IF_FALSE(v8::String::NewFromUtf8(isolate, code).ToLocal(&codeValue), JSVM_GENERIC_FAILURE);
    }
    v8::Local<v8::Value> error;
    JSVM_Status status = MakeError(context, message, codeValue, &error);
    if (status != JSVM_OK) {
        return status;
    }
    env_->lastException.Reset(isolate, error);
    return JSVM_OK;
}

namespace {

JSVM_Status CreateErrorOf(JSVM_Env jsvmEnv, JSVM_Value code, JSVM_Value msg, JSVM_Value* result, ErrorFactory factory) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(msg);
    JSVM_CHECK_ARG(result);
    v8::Local<v8::Value> message = ToV8(msg);
    JSVM_RETURN_IF_FALSE(message->IsString(), JSVM_STRING_EXPECTED);
    v8::Local<v8::Value> codeValue;
    if (code != nullptr) {
        codeValue = ToV8(code);
        JSVM_RETURN_IF_FALSE(codeValue->IsString(), JSVM_STRING_EXPECTED);
    }
    v8::TryCatch tryCatch(isolate);  // a setter on Error.prototype.code must not leak out
    v8::Local<v8::Value> error;
    JSVM_Status status = MakeError(context, message.As<v8::String>(), codeValue, &error, factory);
    if (status != JSVM_OK) {
        return status;
    }
    *result = ToJsvm(error);
    return JSVM_OK;
}

}  // namespace

JSVM_Status OH_JSVM_CreateError(JSVM_Env jsvmEnv, JSVM_Value code, JSVM_Value msg, JSVM_Value* result) {
    return CreateErrorOf(jsvmEnv, code, msg, result, v8::Exception::Error);
}

JSVM_Status OH_JSVM_CreateTypeError(JSVM_Env jsvmEnv, JSVM_Value code, JSVM_Value msg, JSVM_Value* result) {
    return CreateErrorOf(jsvmEnv, code, msg, result, v8::Exception::TypeError);
}

JSVM_Status OH_JSVM_CreateRangeError(JSVM_Env jsvmEnv, JSVM_Value code, JSVM_Value msg, JSVM_Value* result) {
    return CreateErrorOf(jsvmEnv, code, msg, result, v8::Exception::RangeError);
}

JSVM_Status OH_JSVM_IsExceptionPending(JSVM_Env jsvmEnv, bool* result) {
    JSVM_CHECK_ARG(jsvmEnv);
    JSVM_CHECK_ARG(result);
    *result = !ToEnv(jsvmEnv)->lastException.IsEmpty();
    return JSVM_OK;
}

// With nothing pending the result is undefined.
JSVM_Status OH_JSVM_GetAndClearLastException(JSVM_Env jsvmEnv, JSVM_Value* result) {
    JSVM_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(result);
    if (env_->lastException.IsEmpty()) {
        *result = ToJsvm(v8::Undefined(isolate));
        return JSVM_OK;
    }
    *result = ToJsvm(env_->lastException.Get(isolate));
    env_->lastException.Reset();
    return JSVM_OK;
}
