// Handle scopes. They belong to the VM (V8 keeps one handle stack per isolate), so a scope
// opened with one env may be closed with another env of the same VM.
#include "jsvm_internal.h"

using namespace jsvm;

namespace {

template <typename Record>
JSVM_Status OpenScope(JSVM_Env jsvmEnv, Record** result) {
    JSVM_CHECK_ARG(jsvmEnv);
    JSVM_CHECK_ARG(result);
    Env* env = ToEnv(jsvmEnv);
    VM* vm = env->vm;
    v8::Isolate::Scope isolateScope(vm->isolate);
    // Opening a scope is where a caller next touches the engine after being away: run
    // what the platform queued for this isolate meanwhile.
    PumpForegroundTasks(vm);
    auto* record = new Record(vm->isolate);
    vm->scopes.push_back(record);
    *result = record;
    return JSVM_OK;
}

// Only the innermost scope closes, and a native callback cannot close its caller's scopes.
JSVM_Status CloseScope(JSVM_Env jsvmEnv, ScopeRecord* record, bool escapable) {
    JSVM_CHECK_ARG(jsvmEnv);
    JSVM_CHECK_ARG(record);
    VM* vm = ToEnv(jsvmEnv)->vm;
    JSVM_RETURN_IF_FALSE(vm->scopes.size() > vm->callbackScopeBase && vm->scopes.back() == record,
                         JSVM_HANDLE_SCOPE_MISMATCH);
    JSVM_RETURN_IF_FALSE(record->escapable == escapable, JSVM_HANDLE_SCOPE_MISMATCH);
    v8::Isolate::Scope isolateScope(vm->isolate);
    vm->scopes.pop_back();
    delete record;
    return JSVM_OK;
}

}  // namespace

JSVM_Status OH_JSVM_OpenHandleScope(JSVM_Env env, JSVM_HandleScope* result) {
    JSVM_CHECK_ARG(result);
    PlainScope* record = nullptr;
    JSVM_Status status = OpenScope(env, &record);
    if (status == JSVM_OK) {
        *result = reinterpret_cast<JSVM_HandleScope>(static_cast<ScopeRecord*>(record));
    }
    return status;
}

JSVM_Status OH_JSVM_CloseHandleScope(JSVM_Env env, JSVM_HandleScope scope) {
    return CloseScope(env, reinterpret_cast<ScopeRecord*>(scope), false);
}

JSVM_Status OH_JSVM_OpenEscapableHandleScope(JSVM_Env env, JSVM_EscapableHandleScope* result) {
    JSVM_CHECK_ARG(result);
    EscapableScope* record = nullptr;
    JSVM_Status status = OpenScope(env, &record);
    if (status == JSVM_OK) {
        *result = reinterpret_cast<JSVM_EscapableHandleScope>(static_cast<ScopeRecord*>(record));
    }
    return status;
}

JSVM_Status OH_JSVM_CloseEscapableHandleScope(JSVM_Env env, JSVM_EscapableHandleScope scope) {
    return CloseScope(env, reinterpret_cast<ScopeRecord*>(scope), true);
}

JSVM_Status OH_JSVM_EscapeHandle(JSVM_Env jsvmEnv, JSVM_EscapableHandleScope scope, JSVM_Value escapee,
                                 JSVM_Value* result) {
    JSVM_CHECK_ARG(jsvmEnv);
    JSVM_CHECK_ARG(scope);
    JSVM_CHECK_ARG(escapee);
    JSVM_CHECK_ARG(result);
    auto* record = reinterpret_cast<ScopeRecord*>(scope);
    JSVM_RETURN_IF_FALSE(record->escapable, JSVM_HANDLE_SCOPE_MISMATCH);
    auto* escapable = static_cast<EscapableScope*>(record);
    // V8 aborts on a second Escape; the status says it instead.
    JSVM_RETURN_IF_FALSE(!escapable->escaped, JSVM_ESCAPE_CALLED_TWICE);
    v8::Isolate::Scope isolateScope(ToEnv(jsvmEnv)->vm->isolate);
    escapable->escaped = true;
    *result = ToJsvm(escapable->scope.Escape(ToV8(escapee)));
    return JSVM_OK;
}
