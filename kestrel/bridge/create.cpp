// "create": a new runtime id now, the runtime itself a moment later on the script thread;
// 0 when the process holds as many runtimes as it may (bridge/runtime_limit.h).
#include <memory>

#include "bridge/async_task.h"
#include "bridge/callback_guard.h"
#include "bridge/globals.h"
#include "bridge/host_env.h"
#include "bridge/host_keepalive.h"
#include "bridge/log.h"
#include "bridge/runtime.h"
#include "bridge/runtime_limit.h"
#include "bridge/scopes.h"
#include "bridge/script_thread.h"
#include "napi_init.h"
#include "values/jsvm_conversion.h"

namespace {

struct CreateWork {
    unsigned long id = 0;
    std::shared_ptr<HostEnv> host;
    std::shared_ptr<RuntimeLife> life;
};

// Script thread.
void createRuntimeTask(CreateWork* work) {
    acquireVm();
    auto* runtime = new Runtime();
    runtime->id = work->id;
    runtime->host = work->host;
    runtime->life = work->life;
    KESTREL_CALL(OH_JSVM_CreateEnv(vm, 0, nullptr, &runtime->env));
    KESTREL_CALL(OH_JSVM_OpenEnvScope(runtime->env, &runtime->envScope));
    {
        SafeJsvmHandleScope scope(runtime->env);
        runtime->objectValues = referenceObjectValues(runtime->env);
    }
    runtimes[runtime->id] = runtime;
}

napi_value CreateImpl(napi_env env, napi_callback_info /*info*/) {
    std::shared_ptr<HostEnv> host = hostEnvOf(env);
    if (host == nullptr) {
        return nullptr;
    }
    ensureScriptThread();
    napi_value result = nullptr;
    if (!reserveRuntimePlace()) {
        KESTREL_LOG(
            "NT:Create refused: %{public}lu runtimes exist, the most the process holds at once; "
            "destroy one first",
            kMaxRuntimes);
        KESTREL_CALL(napi_create_int32(env, 0, &result));
        return result;
    }
    unsigned long id = nextRuntimeId.fetch_add(1);
    auto life = std::make_shared<RuntimeLife>();
    host->runtimeLives[static_cast<int32_t>(id)] = life;
    SendAsyncTask<CreateWork>(jtTaskQueue.load(std::memory_order_acquire), new CreateWork{id, host, life},
                              createRuntimeTask);
    // The host sees the id as a 32-bit signed number: its low 32 bits.
    KESTREL_CALL(napi_create_int32(env, static_cast<int32_t>(id), &result));
    hostKeepAlive::runtimeCreated(*host, static_cast<int32_t>(id));
    return result;
}

}  // namespace

napi_value Create(napi_env env, napi_callback_info info) {
    return guardCallback("Create", static_cast<napi_value>(nullptr), [&] { return CreateImpl(env, info); });
}
