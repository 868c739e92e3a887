// The inspector as the VM and its environments hold it, and OH_JSVM_OpenInspector,
// OH_JSVM_WaitForDebugger and OH_JSVM_CloseInspector.
//
// The VM's inspector slot holds the isolate's V8 inspector from the first CreateEnv
// on; each env's slot holds its EnvInspector from CreateEnv to DestroyEnv. Opening
// an env's inspector only starts its endpoint: its context was registered when the
// env was made, so whatever the env ran before is already the debugger's to see.
#include "inspector.h"

#include "inspector_log.h"
#include "jsvm_internal.h"

#include <string>

using jsvm::Env;
using jsvm::VM;
using jsvm::inspector::EnvInspector;
using jsvm::inspector::IsolateInspector;

namespace {

EnvInspector* inspectorOf(Env* env) {
    return static_cast<EnvInspector*>(env->inspector.get());
}

// Every operation's preamble calls this on the env's thread; it serves the messages
// of all the isolate's open endpoints.
void pollInspector(Env* env) {
    jsvm::inspector::jtServePending(inspectorOf(env));
}

bool usable(Env* env) {
    return env->vm != nullptr && env->vm->isolate != nullptr && !env->context.IsEmpty();
}

}  // namespace

namespace jsvm {

bool RegisterWithInspector(Env* env, v8::Local<v8::Context> context) {
    VM* vm = env->vm;
    if (!vm->inspector) {
        std::shared_ptr<IsolateInspector> created = inspector::jtCreateIsolateInspector(vm->isolate);
        if (!created)
            return false;
        vm->inspector = std::move(created);
    }
    inspector::EnvInspectorPtr registered =
        inspector::jtRegisterContext(std::static_pointer_cast<IsolateInspector>(vm->inspector), context);
    if (!registered)
        return false;
    try {
        // The shared_ptr takes the EnvInspector even when its own allocation fails (it
        // then runs the deleter), so release() hands over no leak.
        env->inspector = std::shared_ptr<void>(
            registered.release(), [](void* p) { inspector::EnvInspectorDeleter()(static_cast<EnvInspector*>(p)); });
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace jsvm

JSVM_Status OH_JSVM_OpenInspector(JSVM_Env jsvmEnv, const char* host, uint16_t port) {
    JSVM_CHECK_ARG(jsvmEnv);
    JSVM_CHECK_ARG(host);
    // Port 0 would listen on a port no client could learn.
    JSVM_RETURN_IF_FALSE(port != 0, JSVM_INVALID_ARG);
    Env* env = jsvm::ToEnv(jsvmEnv);
    JSVM_RETURN_IF_FALSE(usable(env), JSVM_INVALID_ARG);
    EnvInspector* inspector = inspectorOf(env);
    JSVM_RETURN_IF_FALSE(inspector != nullptr, JSVM_GENERIC_FAILURE);
    // One endpoint target per env: a second open would leave the first unreachable.
    JSVM_RETURN_IF_FALSE(!jsvm::inspector::jtEndpointOpen(inspector), JSVM_GENERIC_FAILURE);

    v8::Isolate* isolate = env->isolate();
    v8::Isolate::Scope isolateScope(isolate);
    v8::HandleScope handleScope(isolate);
    std::string error;
    if (!jsvm::inspector::jtOpenEndpoint(inspector, host, port, &error)) {
        JSVM_INSPECTOR_LOG(LOG_ERROR, "cannot listen on %{public}s:%{public}u: %{public}s", host,
                           static_cast<unsigned>(port), error.c_str());
        return JSVM_GENERIC_FAILURE;
    }
    env->inspectorPoll = pollInspector;
    JSVM_INSPECTOR_LOG(LOG_INFO, "debugger listening on ws://%{public}s:%{public}u/%{public}s", host,
                       static_cast<unsigned>(port), jsvm::inspector::jtTargetId(inspector).c_str());
    return JSVM_OK;
}

JSVM_Status OH_JSVM_WaitForDebugger(JSVM_Env jsvmEnv, bool breakNextLine) {
    JSVM_CHECK_ARG(jsvmEnv);
    Env* env = jsvm::ToEnv(jsvmEnv);
    JSVM_RETURN_IF_FALSE(usable(env), JSVM_INVALID_ARG);
    // Without an endpoint no client could ever release the wait.
    EnvInspector* inspector = inspectorOf(env);
    JSVM_RETURN_IF_FALSE(jsvm::inspector::jtEndpointOpen(inspector), JSVM_GENERIC_FAILURE);

    v8::Isolate::Scope isolateScope(env->isolate());
    v8::HandleScope handleScope(env->isolate());
    return jsvm::inspector::jtWaitForDebugger(inspector, breakNextLine) ? JSVM_OK : JSVM_GENERIC_FAILURE;
}

JSVM_Status OH_JSVM_CloseInspector(JSVM_Env jsvmEnv) {
    JSVM_CHECK_ARG(jsvmEnv);
    Env* env = jsvm::ToEnv(jsvmEnv);
    JSVM_RETURN_IF_FALSE(usable(env), JSVM_INVALID_ARG);
    EnvInspector* inspector = inspectorOf(env);
    JSVM_RETURN_IF_FALSE(jsvm::inspector::jtEndpointOpen(inspector), JSVM_GENERIC_FAILURE);
    // Called from script that a debugger evaluation runs: the session is on the stack.
    JSVM_RETURN_IF_FALSE(!jsvm::inspector::jtAgentBusy(inspector), JSVM_WOULD_DEADLOCK);

    v8::Isolate::Scope isolateScope(env->isolate());
    v8::HandleScope handleScope(env->isolate());
    env->inspectorPoll = nullptr;
    jsvm::inspector::jtCloseEndpoint(inspector);
    return JSVM_OK;
}
