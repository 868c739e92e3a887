// OH_JSVM_OpenInspector, OH_JSVM_WaitForDebugger and OH_JSVM_CloseInspector. An open
// inspector is the env's agent, held in the env's inspector slot: DestroyEnv resets
// the slot and so closes it too.
#include "inspector.h"

#include "jsvm_internal.h"

#include <cstdio>
#include <string>

using jsvm::Env;
using jsvm::inspector::EnvAgent;

namespace {

EnvAgent* agentOf(Env* env) { return static_cast<EnvAgent*>(env->inspector.get()); }

// Every operation's preamble calls this on the env's thread; it serves the messages
// of all the isolate's inspected environments.
void pollInspector(Env* env) { jsvm::inspector::jtServePending(agentOf(env)); }

bool usable(Env* env) { return env->vm != nullptr && env->vm->isolate != nullptr && !env->context.IsEmpty(); }

}  // namespace

JSVM_Status OH_JSVM_OpenInspector(JSVM_Env jsvmEnv, const char* host, uint16_t port) {
    JSVM_CHECK_ARG(jsvmEnv);
    JSVM_CHECK_ARG(host);
    // Port 0 would listen on a port no client could learn.
    JSVM_RETURN_IF_FALSE(port != 0, JSVM_INVALID_ARG);
    Env* env = jsvm::ToEnv(jsvmEnv);
    JSVM_RETURN_IF_FALSE(usable(env), JSVM_INVALID_ARG);
    // One endpoint target per env: a second open would leave the first unreachable.
    JSVM_RETURN_IF_FALSE(env->inspector == nullptr, JSVM_GENERIC_FAILURE);

    v8::Isolate* isolate = env->isolate();
    v8::Isolate::Scope isolateScope(isolate);
    v8::HandleScope handleScope(isolate);
    std::string error;
    jsvm::inspector::EnvAgentPtr agent = jsvm::inspector::jtOpenAgent(isolate, env->Context(), host, port, &error);
    if (!agent) {
        std::fprintf(stderr, "JSVM inspector: cannot listen on %s:%u: %s\n", host, static_cast<unsigned>(port),
                     error.c_str());
        return JSVM_GENERIC_FAILURE;
    }
    try {
        // The shared_ptr takes the agent even when its own allocation fails (it then
        // runs the deleter), so release() hands over no leak.
        EnvAgent* raw = agent.release();
        env->inspector = std::shared_ptr<void>(raw, [](void* p) {
            jsvm::inspector::EnvAgentDeleter()(static_cast<EnvAgent*>(p));
        });
    } catch (...) {
        return JSVM_GENERIC_FAILURE;
    }
    env->inspectorPoll = pollInspector;
    std::fprintf(stderr, "JSVM inspector: debugger listening on ws://%s:%u/%s\n", host, static_cast<unsigned>(port),
                 jsvm::inspector::jtTargetId(agentOf(env)).c_str());
    return JSVM_OK;
}

JSVM_Status OH_JSVM_WaitForDebugger(JSVM_Env jsvmEnv, bool breakNextLine) {
    JSVM_CHECK_ARG(jsvmEnv);
    Env* env = jsvm::ToEnv(jsvmEnv);
    JSVM_RETURN_IF_FALSE(usable(env), JSVM_INVALID_ARG);
    // Without an endpoint no client could ever release the wait.
    EnvAgent* agent = agentOf(env);
    JSVM_RETURN_IF_FALSE(agent != nullptr, JSVM_GENERIC_FAILURE);

    v8::Isolate::Scope isolateScope(env->isolate());
    v8::HandleScope handleScope(env->isolate());
    return jsvm::inspector::jtWaitForDebugger(agent, breakNextLine) ? JSVM_OK : JSVM_GENERIC_FAILURE;
}

JSVM_Status OH_JSVM_CloseInspector(JSVM_Env jsvmEnv) {
    JSVM_CHECK_ARG(jsvmEnv);
    Env* env = jsvm::ToEnv(jsvmEnv);
    JSVM_RETURN_IF_FALSE(usable(env), JSVM_INVALID_ARG);
    EnvAgent* agent = agentOf(env);
    JSVM_RETURN_IF_FALSE(agent != nullptr, JSVM_GENERIC_FAILURE);
    // Called from script that a debugger evaluation runs: the session is on the stack.
    JSVM_RETURN_IF_FALSE(!jsvm::inspector::jtAgentBusy(agent), JSVM_WOULD_DEADLOCK);

    v8::Isolate::Scope isolateScope(env->isolate());
    v8::HandleScope handleScope(env->isolate());
    env->inspectorPoll = nullptr;
    env->inspector.reset();
    return JSVM_OK;
}
