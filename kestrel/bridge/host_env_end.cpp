#include "bridge/host_env_end.h"

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "bridge/callback_guard.h"
#include "bridge/destroy.h"
#include "bridge/globals.h"
#include "bridge/host_env.h"
#include "bridge/log.h"
#include "bridge/runtime.h"
#include "bridge/task_queue.h"

namespace {

// Host thread: the hook is done once the queue's handle has closed.
void closeQueue(const std::shared_ptr<HostEnv>& host) {
    if (host->asyncContext != nullptr) {
        KESTREL_CALL(napi_async_destroy(host->env, host->asyncContext));
        host->asyncContext = nullptr;
    }
    // The close callback holds a share: the record and its queue stay until the loop
    // has let go of the handle.
    std::function<void()> closed = [host] {
        napi_async_cleanup_hook_handle hook = host->cleanupHook;
        host->cleanupHook = nullptr;
        if (hook != nullptr) {
            KESTREL_CALL(napi_remove_async_cleanup_hook(hook));
        }
    };
    if (!host->queue.shutdown(closed)) {
        closed();
    }
}

// Host thread: deletes the host references the environment still holds for the bridge,
// then closes the queue, dropping the host work the script thread handed over and this
// thread has not started.
void releaseAndClose(const std::shared_ptr<HostEnv>& host) {
    std::set<napi_ref> references;
    references.swap(host->registrationRefs);
    for (napi_ref reference : references) {
        KESTREL_CALL(napi_delete_reference(host->env, reference));
    }
    for (napi_ref* builtin : {&host->jsonParse, &host->objectValues}) {
        if (*builtin != nullptr) {
            KESTREL_CALL(napi_delete_reference(host->env, *builtin));
            *builtin = nullptr;
        }
    }
    closeQueue(host);
}

// Script thread, whenever it gets here: tears down the runtimes the ended environment
// created. Touches nothing of the environment itself: the host references went with
// it, and what a registration would post to its queue is refused.
void destroyRuntimesOf(const std::shared_ptr<HostEnv>& host) {
    guardCallback("JT:end host environment", 0, [&] {
        std::vector<unsigned long> owned;
        for (const auto& entry : runtimes) {
            if (entry.second->host == host) {
                owned.push_back(entry.first);
            }
        }
        std::vector<napi_ref> deletedAlready;
        for (unsigned long id : owned) {
            auto it = runtimes.find(id);
            if (it != runtimes.end()) {
                destroyRuntime(it->second, deletedAlready);
            }
        }
        return 0;
    });
}

}  // namespace

void endHostEnv(napi_async_cleanup_hook_handle handle, void* arg) {
    std::shared_ptr<HostEnv> host;
    {
        std::unique_ptr<std::shared_ptr<HostEnv>> share(static_cast<std::shared_ptr<HostEnv>*>(arg));
        if (share == nullptr || *share == nullptr) {
            KESTREL_CALL(napi_remove_async_cleanup_hook(handle));
            return;
        }
        host = std::move(*share);
    }
    host->cleanupHook = handle;
    host->ending.store(true, std::memory_order_release);
    // From here on its runtimes' scripts reach this environment no more, and the work it
    // queued for them and the script thread has not started is dropped.
    for (auto& entry : host->runtimeLives) {
        entry.second->end();
    }
    host->runtimeLives.clear();
    // The host runs the loop for the hook only while the loop is alive: the queue's
    // handle must count until it has closed.
    host->queue.setKeepsLoopAlive(true);
    // The environment does not wait for the script thread, which may be held by a
    // script that never returns: it tears the runtimes down when it gets to them.
    guardCallback("NT:end host environment", false, [&host] {
        TaskQueue* scriptQueue = jtTaskQueue.load(std::memory_order_acquire);
        return scriptQueue != nullptr && scriptQueue->enqueue([host] { destroyRuntimesOf(host); });
    });
    releaseAndClose(host);
}
