// "create": a new runtime id now, the runtime itself a moment later on the script thread.
#include "bridge/async_task.h"
#include "bridge/callback_guard.h"
#include "bridge/globals.h"
#include "bridge/host_keepalive.h"
#include "bridge/log.h"
#include "bridge/runtime.h"
#include "bridge/script_thread.h"
#include "napi_init.h"

namespace {

// Script thread.
void createRuntimeTask(unsigned long* id) {
    acquireVm();
    auto* runtime = new Runtime();
    runtime->id = *id;
    KESTREL_CALL(OH_JSVM_CreateEnv(vm, 0, nullptr, &runtime->env));
    KESTREL_CALL(OH_JSVM_OpenEnvScope(runtime->env, &runtime->envScope));
    runtimes[runtime->id] = runtime;
}

napi_value CreateImpl(napi_env env, napi_callback_info /*info*/) {
    ensureScriptThread();
    unsigned long id = nextRuntimeId++;
    SendAsyncTask<unsigned long>(jtTaskQueue, new unsigned long(id), createRuntimeTask);
    napi_value result = nullptr;
    // The host sees the id as a 32-bit signed number: its low 32 bits.
    KESTREL_CALL(napi_create_int32(env, static_cast<int32_t>(id), &result));
    hostKeepAlive::runtimeCreated(static_cast<int32_t>(id));
    return result;
}

}  // namespace

napi_value Create(napi_env env, napi_callback_info info) {
    return guardCallback("Create", static_cast<napi_value>(nullptr), [&] { return CreateImpl(env, info); });
}
