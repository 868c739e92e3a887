#include "bridge/script_function_cache.h"

#include <atomic>

#include "bridge/cross_thread.h"
#include "bridge/globals.h"
#include "bridge/log.h"
#include "bridge/runtime.h"
#include "bridge/scopes.h"

namespace {

// A context and its place in the cache.
constexpr int64_t kContextBytes = sizeof(ScriptFunctionHandle) + 4 * sizeof(void*);

// Below this size a growing cache is not cleaned up on the way.
constexpr size_t kMinSizeForGrowthCleanUp = 64;

// True from the moment a prune is queued until it starts.
std::atomic<bool> prunePending{false};

// Script thread.
void pruneTask(int* /*unused*/) {
    prunePending.store(false, std::memory_order_release);
    for (auto& entry : runtimes) {
        if (entry.second->scriptFunctions.size() != 0) {
            entry.second->scriptFunctions.cleanUp();
        }
    }
}

}  // namespace

std::shared_ptr<ScriptFunctionHandle> ScriptFunctionCache::handleFor(JSVM_Env functionEnv, JSVM_Value function,
                                                                     RuntimeId runtimeId) {
    std::shared_ptr<ScriptFunctionHandle> handle = find(function);
    if (handle != nullptr) {
        return handle;
    }
    JSVM_Ref reference = nullptr;
    if (!KESTREL_CALL(OH_JSVM_CreateReference(functionEnv, function, 1, &reference))) {
        return nullptr;
    }
    handle = std::make_shared<ScriptFunctionHandle>();
    handle->runtimeId = runtimeId;
    handle->jsvmEnv = functionEnv;
    handle->jsvmRef = reference;
    set(handle, function);
    return handle;
}

void ScriptFunctionCache::set(std::shared_ptr<ScriptFunctionHandle> context, JSVM_Value function) {
    if (contexts.size() >= kMinSizeForGrowthCleanUp && contexts.size() >= 2 * sizeAfterCleanUp) {
        cleanUp();
    }
    // Unmarked, the function is still found by nobody and gets a second context if it
    // is handed over again: two host functions for one script function, nothing worse.
    KESTREL_CALL(OH_JSVM_Wrap(context->jsvmEnv, function, context.get(), nullptr, nullptr, nullptr));
    ScriptFunctionHandle* key = context.get();
    env = context->jsvmEnv;
    contexts.emplace(key, std::move(context));
    memory.adjust(env, kContextBytes);
}

std::shared_ptr<ScriptFunctionHandle> ScriptFunctionCache::find(JSVM_Value value) const {
    if (contexts.empty()) {
        return nullptr;
    }
    void* mark = nullptr;
    // A function that was never handed over carries no mark: JSVM_INVALID_ARG is the
    // expected answer then, any other failure is logged.
    JSVM_Status status = OH_JSVM_Unwrap(env, value, &mark);
    if (status == JSVM_INVALID_ARG) {
        return nullptr;
    }
    if (!KESTREL_CALL(status)) {
        return nullptr;
    }
    auto it = contexts.find(static_cast<ScriptFunctionHandle*>(mark));
    if (it == contexts.end()) {
        return nullptr;
    }
    // The mark is only an address: it counts once the context proves to hold this very
    // function.
    ScriptFunctionHandle* context = it->first;
    JSVM_Value origin = nullptr;
    bool isEqual = false;
    if (!KESTREL_CALL(OH_JSVM_GetReferenceValue(env, context->jsvmRef, &origin)) || origin == nullptr ||
        !KESTREL_CALL(OH_JSVM_StrictEquals(env, origin, value, &isEqual)) || !isEqual) {
        return nullptr;
    }
    return it->second;
}

void ScriptFunctionCache::release(const ScriptFunctionHandle& context) {
    JSVM_Value function = nullptr;
    if (KESTREL_CALL(OH_JSVM_GetReferenceValue(context.jsvmEnv, context.jsvmRef, &function)) && function != nullptr) {
        KESTREL_CALL(OH_JSVM_RemoveWrap(context.jsvmEnv, function, nullptr));
    }
    KESTREL_CALL(OH_JSVM_DeleteReference(context.jsvmEnv, context.jsvmRef));
}

size_t ScriptFunctionCache::cleanUp() {
    size_t count = 0;
    if (!contexts.empty()) {
        SafeJsvmHandleScope scope(contexts.begin()->first->jsvmEnv);
        for (auto it = contexts.begin(); it != contexts.end();) {
            // A context gains shares only through this map, on this thread, so a count
            // of one cannot rise while we look at it.
            if (it->second.use_count() == 1) {
                release(*it->second);
                it = contexts.erase(it);
                ++count;
            } else {
                ++it;
            }
        }
    }
    if (count != 0) {
        memory.adjust(env, -kContextBytes * static_cast<int64_t>(count));
    }
    sizeAfterCleanUp = contexts.size();
    return count;
}

void ScriptFunctionCache::clearAll() {
    if (!contexts.empty()) {
        SafeJsvmHandleScope scope(contexts.begin()->first->jsvmEnv);
        for (auto& entry : contexts) {
            entry.second->invalidated.store(true, std::memory_order_release);
            release(*entry.second);
        }
    }
    contexts.clear();
    sizeAfterCleanUp = 0;
    releaseMemory();
}

void ScriptFunctionCache::releaseMemory() {
    memory.releaseAll(env);
}

void requestFunctionContextPrune() {
    // No script thread, no cache.
    if (jtTaskQueue == nullptr) {
        return;
    }
    if (prunePending.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    SendAsyncTask<int>(jtTaskQueue, new int(0), pruneTask);
}
