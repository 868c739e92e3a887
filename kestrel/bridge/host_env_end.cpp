#include "bridge/host_env_end.h"

#include <memory>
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

// Host thread: deletes the host references of the environment's destroyed runtimes,
// then closes the queue. Queued behind every host task the script thread handed over
// before, so none of those is still to run.
void releaseAndClose(const std::shared_ptr<HostEnv>& host, const std::vector<napi_ref>& references) {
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

// Script thread: destroys every runtime the environment created, then hands the rest
// back to the environment's thread.
void destroyRuntimesOf(const std::shared_ptr<HostEnv>& host) {
    std::vector<napi_ref> references;
    guardCallback("JT:end host environment", 0, [&] {
        std::vector<unsigned long> owned;
        for (const auto& entry : runtimes) {
            if (entry.second->host == host) {
                owned.push_back(entry.first);
            }
        }
        for (unsigned long id : owned) {
            auto it = runtimes.find(id);
            if (it != runtimes.end()) {
                destroyRuntime(it->second, references);
            }
        }
        return 0;
    });
    if (!host->queue.enqueue([host, references] { releaseAndClose(host, references); })) {
        KESTREL_LOG("JT:end host environment: queue already shutdown");
    }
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
    // The host runs the loop for the hook only while the loop is alive: the queue's
    // handle must count until it has closed, or the tasks below would never run.
    host->queue.setKeepsLoopAlive(true);
    bool handedOver = guardCallback("NT:end host environment", false, [&host] {
        TaskQueue* scriptQueue = jtTaskQueue.load(std::memory_order_acquire);
        return scriptQueue != nullptr && scriptQueue->enqueue([host] { destroyRuntimesOf(host); });
    });
    if (!handedOver) {
        // No script thread: no runtime was ever created in this process.
        closeQueue(host);
    }
}
