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

namespace {

JSVM_PromiseRejectEvent ToJsvmEvent(v8::PromiseRejectEvent event) {
    switch (event) {
        case v8::kPromiseRejectWithNoHandler:
            return JSVM_PROMISE_REJECT_WITH_NO_HANDLER;
        case v8::kPromiseHandlerAddedAfterReject:
            return JSVM_PROMISE_ADD_HANDLER_AFTER_REJECTED;
        case v8::kPromiseRejectAfterResolved:
            return JSVM_PROMISE_REJECT_AFTER_RESOLVED;
        case v8::kPromiseResolveAfterResolved:
            return JSVM_PROMISE_RESOLVE_AFTER_RESOLVED;
    }
    return JSVM_PROMISE_REJECT_OTHER_REASONS;
}

// V8's rejection callback: hands the event to the VM's handler in the env the promise
// was made in, as a native callback frame of its own (handles can be made; the scopes
// the handler leaves open are closed after it, and so is an exception it left).
void OnPromiseReject(v8::PromiseRejectMessage message) {
    v8::Local<v8::Promise> promise = message.GetPromise();
    v8::Isolate* isolate = promise->GetIsolate();
    VM* vm = VMFromIsolate(isolate);
    if (vm == nullptr || vm->promiseRejectHandler == nullptr) {
        return;
    }
    v8::HandleScope handleScope(isolate);
    v8::Local<v8::Context> context;
    if (!promise->GetCreationContext().ToLocal(&context)) {
        return;
    }
    Env* env = EnvFromContext(context);
    if (env == nullptr || env->vm != vm) {
        return;
    }
    v8::Context::Scope contextScope(context);
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Value> value = message.GetValue();
    if (value.IsEmpty()) {
        value = v8::Undefined(isolate);
    }
    v8::Local<v8::Object> info = v8::Object::New(isolate);
    if (info->Set(context, v8::String::NewFromUtf8Literal(isolate, "promise"), promise).IsNothing() ||
        info->Set(context, v8::String::NewFromUtf8Literal(isolate, "value"), value).IsNothing()) {
        return;
    }
    const bool hadException = !env->lastException.IsEmpty();
    const size_t savedScopeBase = vm->callbackScopeBase;
    vm->callbackScopeBase = vm->scopes.size();
    ++vm->callbackDepth;
    try {
        vm->promiseRejectHandler(reinterpret_cast<JSVM_Env>(env), ToJsvmEvent(message.GetEvent()), ToJsvm(info));
    } catch (...) {
        // A C++ exception must not unwind through V8's frames.
    }
    while (vm->scopes.size() > vm->callbackScopeBase) {
        delete vm->scopes.back();
        vm->scopes.pop_back();
    }
    vm->callbackScopeBase = savedScopeBase;
    --vm->callbackDepth;
    if (!hadException) {
        env->lastException.Reset();
    }
}

}  // namespace

JSVM_Status OH_JSVM_SetHandlerForPromiseReject(JSVM_VM jsvmVm, JSVM_HandlerForPromiseReject handler) {
    JSVM_CHECK_ARG(jsvmVm);
    VM* vm = ToVM(jsvmVm);
    vm->promiseRejectHandler = handler;
    vm->isolate->SetPromiseRejectCallback(handler != nullptr ? OnPromiseReject : nullptr);
    return JSVM_OK;
}
