// Promises settled from native code. With no script on the stack V8 (microtask policy
// kAuto) runs the continuations before ResolveDeferred / RejectDeferred return.
#include "jsvm_internal.h"

using namespace jsvm;

namespace {

JSVM_Status Settle(JSVM_Env jsvmEnv, JSVM_Deferred jsvmDeferred, JSVM_Value value, bool resolve) {
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(jsvmDeferred);
    JSVM_CHECK_ARG(value);
    auto* deferred = reinterpret_cast<Deferred*>(jsvmDeferred);
    // Settled ones are freed: an unknown handle is refused, not settled twice.
    JSVM_RETURN_IF_FALSE(env_->deferreds.erase(deferred) == 1, JSVM_INVALID_ARG);
    v8::Local<v8::Promise::Resolver> resolver = deferred->resolver.Get(isolate);
    delete deferred;
    v8::Maybe<bool> settled =
        resolve ? resolver->Resolve(context, ToV8(value)) : resolver->Reject(context, ToV8(value));
    if (settled.IsNothing()) {
        return tryCatch.Failure();
    }
    return settled.FromJust() ? JSVM_OK : JSVM_GENERIC_FAILURE;
}

}  // namespace

JSVM_Status OH_JSVM_CreatePromise(JSVM_Env jsvmEnv, JSVM_Deferred* deferred, JSVM_Value* promise) {
    JSVM_SCRIPT_PREAMBLE(jsvmEnv);
    JSVM_CHECK_ARG(deferred);
    JSVM_CHECK_ARG(promise);
    v8::Local<v8::Promise::Resolver> resolver;
    if (!v8::Promise::Resolver::New(context).ToLocal(&resolver)) {
        return tryCatch.Failure();
    }
    auto* record = new Deferred();
    record->resolver.Reset(isolate, resolver);
    env_->deferreds.insert(record);
    *deferred = reinterpret_cast<JSVM_Deferred>(record);
    *promise = ToJsvm(resolver->GetPromise());
    return JSVM_OK;
}

JSVM_Status OH_JSVM_ResolveDeferred(JSVM_Env env, JSVM_Deferred deferred, JSVM_Value resolution) {
    return Settle(env, deferred, resolution, true);
}

JSVM_Status OH_JSVM_RejectDeferred(JSVM_Env env, JSVM_Deferred deferred, JSVM_Value rejection) {
    return Settle(env, deferred, rejection, false);
}
