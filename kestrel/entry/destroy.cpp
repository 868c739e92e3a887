// "destroy": releases everything a runtime accumulated, then closes it.

#include <cstdint>
#include <memory>
#include <vector>

#include "bridge/callback_guard.h"
#include "bridge/cross_thread.h"
#include "bridge/globals.h"
#include "bridge/host_env.h"
#include "bridge/runtime.h"
#include "common/log.h"
#include "entry/napi_init.h"
#include "services/inspector_release.h"
#include "values/host_arguments.h"

namespace {

struct DestroyRequest {
    RuntimeId id = 0;
    // The environment that called destroy.
    std::shared_ptr<HostEnv> caller;
};

struct ReleaseReferencesRequest {
    std::shared_ptr<HostEnv> host;
    std::vector<napi_ref> references;
};

// Host thread: deletes the host references of a destroyed runtime's registrations.
// It runs behind every host call already queued, so a call still running when the
// runtime went has ended before its reference goes; the queue's order guarantees that,
// so the script thread posts it and goes on instead of waiting for a busy host thread.
// Dropped unrun when the environment is ending, whose end deletes every reference left.
void releaseHostReferencesTask(ReleaseReferencesRequest* work) {
    for (napi_ref reference : work->references) {
        work->host->deleteRegistrationRef(reference);
    }
}

// Host thread: the destroy task is over, so the runtime no longer holds the host
// loop open. Letting go any earlier would let the host process end while the script
// thread is still tearing the runtime down inside the engine.
void runtimeGoneTask(DestroyRequest* work) {
    work->caller->runtimeDestroyed(work->id);
}

// Script thread.
void destroyRuntimeTask(DestroyRequest* work) {
    // The report is made before the work starts, so that sending it when the task ends,
    // however it ends, allocates nothing.
    struct ReportRuntimeGone {
        std::unique_ptr<DestroyRequest> report;
        ~ReportRuntimeGone() {
            TaskQueue* queue = &report->caller->queue;
            SendAsyncTask(queue, std::move(report), runtimeGoneTask);
        }
    } reportWhenDone{std::make_unique<DestroyRequest>(DestroyRequest{work->id, work->caller})};
    Runtime* runtime = getRuntime(work->id, work->caller.get());
    if (runtime == nullptr) {
        KESTREL_LOG("JT:Destroy get runtime failed");
        return;
    }
    jtForgetInspectorTarget(runtime->id);
    auto references = std::make_unique<ReleaseReferencesRequest>();
    references->host = runtime->host;
    destroyRuntime(runtime, references->references);
    if (!references->references.empty()) {
        // Posted ahead of the report that the runtime is gone, which holds the host loop
        // open until then.
        TaskQueue* hostQueue = &references->host->queue;
        SendAsyncTask(hostQueue, std::move(references), releaseHostReferencesTask);
    }
}

napi_value DestroyImpl(HostArguments& arguments) {
    std::shared_ptr<HostEnv> caller = std::move(arguments.caller);
    const RuntimeId runtimeId = arguments.runtimeId(0, "Destroy");
    if (runtimeId == 0) {
        return nullptr;
    }
    std::unique_ptr<DestroyRequest> work(new DestroyRequest{runtimeId, caller});
    // From here on the runtime's script reaches the app no more and its queued work is
    // dropped, even while the script thread is still busy with its script.
    auto life = caller->runtimeLives.find(runtimeId);
    if (life != caller->runtimeLives.end()) {
        life->second->end();
        caller->runtimeLives.erase(life);
    }
    // A debugger may hold the script thread: the destroy task runs once it is let go.
    // Asked before the task is posted, so that the task always comes after it.
    ntReleaseDebuggerHold(*caller, runtimeId);
    TaskQueue* scriptQueue = jtTaskQueue.load(std::memory_order_acquire);
    if (scriptQueue == nullptr) {
        caller->runtimeDestroyed(runtimeId);
    }
    SendAsyncTask(scriptQueue, std::move(work), destroyRuntimeTask);
    return nullptr;
}

}  // namespace

napi_value Destroy(napi_env env, napi_callback_info info) {
    return hostEntry("Destroy", env, info, DestroyImpl);
}
