// "destroy": releases everything a runtime accumulated, then closes it.
#include "bridge/destroy.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "bridge/async_task.h"
#include "bridge/callback_guard.h"
#include "bridge/globals.h"
#include "bridge/host_env.h"
#include "bridge/host_keepalive.h"
#include "bridge/id_argument.h"
#include "bridge/log.h"
#include "bridge/runtime.h"
#include "bridge/sync_task.h"
#include "napi_init.h"
#include "services/inspector_release.h"
#include "values/values.h"

namespace {

struct DestroyWork {
    int32_t id = 0;
    // The environment that called destroy.
    std::shared_ptr<HostEnv> caller;
};

struct HostReferences {
    std::shared_ptr<HostEnv> host;
    std::vector<napi_ref> references;
};

// Host thread: deletes the host references of a destroyed runtime's registrations.
// It runs behind every host call already queued, so a call still running when the
// runtime went has ended before its reference goes.
Variant releaseHostReferencesTask(const std::shared_ptr<HostReferences>& work) {
    for (napi_ref reference : work->references) {
        deleteRegistrationRef(*work->host, reference);
    }
    return Variant();
}

// Host thread: the destroy task is over, so the runtime no longer holds the host
// loop open. Letting go any earlier would let the host process end while the script
// thread is still tearing the runtime down inside the engine.
void runtimeGoneTask(DestroyWork* work) {
    hostKeepAlive::runtimeDestroyed(*work->caller, work->id);
}

// Script thread.
void destroyRuntimeTask(DestroyWork* work) {
    // The report is made before the work starts, so that sending it when the task ends,
    // however it ends, allocates nothing.
    struct ReportRuntimeGone {
        std::unique_ptr<DestroyWork> report;
        ~ReportRuntimeGone() {
            TaskQueue* queue = &report->caller->queue;
            SendAsyncTask<DestroyWork>(queue, report.release(), runtimeGoneTask);
        }
    } reportWhenDone{std::make_unique<DestroyWork>(DestroyWork{work->id, work->caller})};
    Runtime* runtime = getRuntime(runtimeIdFromInt32(work->id), work->caller.get());
    if (runtime == nullptr) {
        KESTREL_LOG("JT:Destroy get runtime failed");
        return;
    }
    jtForgetInspectorTarget(runtime->id);
    auto references = std::make_shared<HostReferences>();
    references->host = runtime->host;
    destroyRuntime(runtime, references->references);
    if (!references->references.empty()) {
        SendSyncTask<HostReferences>(&references->host->queue, references, releaseHostReferencesTask);
    }
}

napi_value DestroyImpl(napi_env env, napi_callback_info info) {
    size_t argc = 1;
    napi_value args[1] = {nullptr};
    KESTREL_CALL(napi_get_cb_info(env, info, &argc, args, nullptr, nullptr));
    std::shared_ptr<HostEnv> caller = hostEnvOf(env);
    if (caller == nullptr) {
        return nullptr;
    }
    // Ids are handed out from 1 to 2^31 - 1, so one that was is exact as an int32.
    const auto runtimeId = static_cast<int32_t>(runtimeIdArgument(env, args[0], "Destroy"));
    if (runtimeId == 0) {
        return nullptr;
    }
    auto* work = new DestroyWork{runtimeId, caller};
    // Only this environment's own runtimes are let go by a debugger below.
    const bool owned = caller->liveRuntimes.count(runtimeId) != 0;
    // From here on the runtime's script reaches the app no more and its queued work is
    // dropped, even while the script thread is still busy with its script.
    auto life = caller->runtimeLives.find(runtimeId);
    if (life != caller->runtimeLives.end()) {
        life->second->end();
        caller->runtimeLives.erase(life);
    }
    TaskQueue* scriptQueue = jtTaskQueue.load(std::memory_order_acquire);
    if (scriptQueue == nullptr) {
        hostKeepAlive::runtimeDestroyed(*caller, runtimeId);
    }
    // A debugger may hold the script thread: the destroy task runs once it is let go.
    // Asked before the task is posted, so that the task always comes after it.
    if (owned) {
        ntReleaseDebuggerHold(runtimeIdFromInt32(runtimeId));
    }
    SendAsyncTask<DestroyWork>(scriptQueue, work, destroyRuntimeTask);
    return nullptr;
}

}  // namespace

void destroyRuntime(Runtime* runtime, std::vector<napi_ref>& references) {
    for (auto& entry : runtime->callbacks) {
        auto* binding = static_cast<HostFunctionBinding*>(entry.second->data);
        NAPICallbackContext* context = binding->context.get();
        references.push_back(context->napiRef);
        // A host call still running through this registration drops its result when
        // it ends; otherwise there is nothing more to do, since the binding's share
        // keeps the context until the environment goes.
        markReleasedDuringCall(context);
    }
    runtime->callbacks.clear();
    runtime->jfuncCache.clearAll();
    if (runtime->callState == kRuntimeInCall) {
        runtime->callState = kRuntimeCloseDeferred;
    } else {
        closeRuntime(runtime->id);
    }
}

napi_value Destroy(napi_env env, napi_callback_info info) {
    return guardCallback("Destroy", static_cast<napi_value>(nullptr), [&] { return DestroyImpl(env, info); });
}
