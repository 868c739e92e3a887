// "create": a new runtime id now, the runtime itself a moment later on the script thread;
// 0 when the process holds as many runtimes as it may (bridge/runtime.h).
#include <memory>

#include "bridge/callback_guard.h"
#include "bridge/cross_thread.h"
#include "bridge/globals.h"
#include "bridge/host_env.h"
#include "bridge/runtime.h"
#include "bridge/scopes.h"
#include "bridge/script_thread.h"
#include "common/log.h"
#include "entry/napi_init.h"
#include "services/script_globals.h"
#include "values/host_arguments.h"
#include "values/plain_json_writer.h"

namespace {

struct CreateRequest {
    RuntimeId id = 0;
    std::shared_ptr<HostEnv> host;
    std::shared_ptr<RuntimeLife> life;
};

// Script thread.
void createRuntimeTask(CreateRequest* work) {
    Runtime* runtime = openRuntime(work->id, work->host, work->life);
    SafeJsvmHandleScope scope(runtime->env);
    runtime->plainJsonWriter = makePlainJsonWriter(runtime->env);
    installScriptGlobals(runtime);
}

napi_value CreateImpl(HostArguments& arguments) {
    napi_env env = arguments.env;
    std::shared_ptr<HostEnv> host = arguments.caller;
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
    RuntimeId id = nextRuntimeId.fetch_add(1);
    auto life = std::make_shared<RuntimeLife>();
    host->runtimeLives[id] = life;
    SendAsyncTask(jtTaskQueue.load(std::memory_order_acquire),
                  std::unique_ptr<CreateRequest>(new CreateRequest{id, host, life}), createRuntimeTask);
    // The host sees the id as a 32-bit signed number: its low 32 bits.
    KESTREL_CALL(napi_create_int32(env, static_cast<int32_t>(id), &result));
    host->runtimeCreated(id);
    return result;
}

}  // namespace

napi_value Create(napi_env env, napi_callback_info info) {
    return hostEntry("Create", env, info, CreateImpl);
}
