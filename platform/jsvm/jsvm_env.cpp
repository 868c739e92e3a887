// Environments: one V8 context each, with everything handed out in it.
#include "jsvm_internal.h"

namespace jsvm {

void DestroyEnvironment(Env* env) {
    VM* vm = env->vm;
    v8::Isolate* isolate = vm->isolate;
    v8::Isolate::Scope isolateScope(isolate);
    v8::HandleScope handleScope(isolate);

    // The inspector goes first, while the context it reports on still exists: its
    // endpoint closes (ending its clients' sessions) and the context is unregistered.
    env->inspectorPoll = nullptr;
    env->inspector.reset();

    // Finalizers of objects that outlive their env run now, as Node-API does at teardown;
    // they may still use the env.
    ReleaseWraps(env);
    for (Reference* reference : env->references) {
        delete reference;
    }
    env->references.clear();
    for (Deferred* deferred : env->deferreds) {
        delete deferred;
    }
    env->deferreds.clear();
    for (CallbackBundle* bundle : env->callbacks) {
        bundle->env = nullptr;
        vm->orphanedCallbacks.insert(bundle);
    }
    env->callbacks.clear();
    env->lastException.Reset();
    if (!env->context.IsEmpty()) {
        // Functions of this env may outlive it in other contexts of the VM; their
        // records are gone, so the context no longer leads back to the env either.
        env->Context()->SetAlignedPointerInEmbedderData(kContextSlotEnv, nullptr);
        env->context.Reset();
        isolate->ContextDisposedNotification();
    }
    vm->envs.erase(env);
    delete env;
}

}  // namespace jsvm

using namespace jsvm;

JSVM_Status OH_JSVM_CreateEnv(JSVM_VM jsvmVm, size_t propertyCount, const JSVM_PropertyDescriptor* properties,
                              JSVM_Env* result) {
    JSVM_CHECK_ARG(jsvmVm);
    JSVM_CHECK_ARG(result);
    JSVM_RETURN_IF_FALSE(propertyCount == 0 || properties != nullptr, JSVM_INVALID_ARG);
    VM* vm = ToVM(jsvmVm);
    v8::Isolate* isolate = vm->isolate;
    v8::Isolate::Scope isolateScope(isolate);
    v8::HandleScope handleScope(isolate);
    PumpForegroundTasks(vm);

    v8::Local<v8::Context> context = v8::Context::New(isolate);
    JSVM_RETURN_IF_FALSE(!context.IsEmpty(), JSVM_GENERIC_FAILURE);

    auto* env = new Env();
    env->vm = vm;
    env->context.Reset(isolate, context);
    context->SetAlignedPointerInEmbedderData(kContextSlotEnv, env);
    vm->envs.insert(env);
    // Before anything is compiled in the context: V8 attributes a script to the inspector
    // context it was compiled in, and never to one registered later.
    if (!RegisterWithInspector(env, context)) {
        DestroyEnvironment(env);
        return JSVM_GENERIC_FAILURE;
    }

    if (propertyCount > 0) {
        JSVM_Status status;
        {
            v8::Context::Scope contextScope(context);
            v8::TryCatch tryCatch(isolate);
            status = DefineOwnProperties(env, context, context->Global(), propertyCount, properties);
        }
        if (status != JSVM_OK) {
            // No env comes back, so no exception could be taken from it either.
            DestroyEnvironment(env);
            return status == JSVM_PENDING_EXCEPTION ? JSVM_GENERIC_FAILURE : status;
        }
    }
    *result = reinterpret_cast<JSVM_Env>(env);
    return JSVM_OK;
}

JSVM_Status OH_JSVM_DestroyEnv(JSVM_Env jsvmEnv) {
    JSVM_CHECK_ARG(jsvmEnv);
    Env* env = ToEnv(jsvmEnv);
    // Not while script is on the stack: it may be this env's.
    JSVM_RETURN_IF_FALSE(env->vm->callbackDepth == 0, JSVM_GENERIC_FAILURE);
    VM* vm = env->vm;
    DestroyEnvironment(env);
    v8::Isolate::Scope isolateScope(vm->isolate);
    PumpForegroundTasks(vm);
    return JSVM_OK;
}

// An env scope is a counted token: each operation enters its env's context for its own
// length, so environments need no stack discipline between them (the owner may keep the
// scopes of several envs open and close them in any order).
JSVM_Status OH_JSVM_OpenEnvScope(JSVM_Env jsvmEnv, JSVM_EnvScope* result) {
    JSVM_CHECK_ARG(jsvmEnv);
    JSVM_CHECK_ARG(result);
    Env* env = ToEnv(jsvmEnv);
    ++env->openEnvScopes;
    *result = reinterpret_cast<JSVM_EnvScope>(env);
    return JSVM_OK;
}

JSVM_Status OH_JSVM_CloseEnvScope(JSVM_Env jsvmEnv, JSVM_EnvScope scope) {
    JSVM_CHECK_ARG(jsvmEnv);
    JSVM_CHECK_ARG(scope);
    Env* env = ToEnv(jsvmEnv);
    JSVM_RETURN_IF_FALSE(scope == reinterpret_cast<JSVM_EnvScope>(env), JSVM_INVALID_ARG);
    JSVM_RETURN_IF_FALSE(env->openEnvScopes > 0, JSVM_GENERIC_FAILURE);
    --env->openEnvScopes;
    return JSVM_OK;
}
