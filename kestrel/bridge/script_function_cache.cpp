#include "bridge/script_function_cache.h"

#include <atomic>

#include "bridge/cross_thread.h"
#include "bridge/globals.h"
#include "bridge/runtime.h"
#include "bridge/scopes.h"
#include "common/log.h"

namespace {

// A handle and its place in the cache.
constexpr int64_t kHandleBytes = sizeof(ScriptFunctionHandle) + 4 * sizeof(void*);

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

void ScriptFunctionCache::set(std::shared_ptr<ScriptFunctionHandle> handle, JSVM_Value function) {
    if (handles.size() >= kMinSizeForGrowthCleanUp && handles.size() >= 2 * sizeAfterCleanUp) {
        cleanUp();
    }
    // Unmarked, the function is still found by nobody and gets a second handle if it
    // is handed over again: two host functions for one script function, nothing worse.
    KESTREL_CALL(OH_JSVM_Wrap(handle->jsvmEnv, function, handle.get(), nullptr, nullptr, nullptr));
    ScriptFunctionHandle* key = handle.get();
    env = handle->jsvmEnv;
    handles.emplace(key, std::move(handle));
    memory.adjust(env, kHandleBytes);
}

std::shared_ptr<ScriptFunctionHandle> ScriptFunctionCache::find(JSVM_Value value) const {
    if (handles.empty()) {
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
    auto it = handles.find(static_cast<ScriptFunctionHandle*>(mark));
    if (it == handles.end()) {
        return nullptr;
    }
    // The mark is only an address: it counts once the handle proves to hold this very
    // function.
    ScriptFunctionHandle* handle = it->first;
    JSVM_Value origin = nullptr;
    bool isEqual = false;
    if (!KESTREL_CALL(OH_JSVM_GetReferenceValue(env, handle->jsvmRef, &origin)) || origin == nullptr ||
        !KESTREL_CALL(OH_JSVM_StrictEquals(env, origin, value, &isEqual)) || !isEqual) {
        return nullptr;
    }
    return it->second;
}

void ScriptFunctionCache::release(const ScriptFunctionHandle& handle) {
    JSVM_Value function = nullptr;
    if (KESTREL_CALL(OH_JSVM_GetReferenceValue(handle.jsvmEnv, handle.jsvmRef, &function)) && function != nullptr) {
        KESTREL_CALL(OH_JSVM_RemoveWrap(handle.jsvmEnv, function, nullptr));
    }
    KESTREL_CALL(OH_JSVM_DeleteReference(handle.jsvmEnv, handle.jsvmRef));
}

size_t ScriptFunctionCache::cleanUp() {
    size_t count = 0;
    if (!handles.empty()) {
        SafeJsvmHandleScope scope(handles.begin()->first->jsvmEnv);
        for (auto it = handles.begin(); it != handles.end();) {
            // A handle gains shares only through this map, on this thread, so a count
            // of one cannot rise while we look at it.
            if (it->second.use_count() == 1) {
                release(*it->second);
                it = handles.erase(it);
                ++count;
            } else {
                ++it;
            }
        }
    }
    if (count != 0) {
        memory.adjust(env, -kHandleBytes * static_cast<int64_t>(count));
    }
    sizeAfterCleanUp = handles.size();
    return count;
}

void ScriptFunctionCache::clearAll() {
    if (!handles.empty()) {
        SafeJsvmHandleScope scope(handles.begin()->first->jsvmEnv);
        for (auto& entry : handles) {
            entry.second->invalidated.store(true, std::memory_order_release);
            release(*entry.second);
        }
    }
    handles.clear();
    sizeAfterCleanUp = 0;
    releaseMemory();
}

void ScriptFunctionCache::releaseMemory() {
    memory.releaseAll(env);
}

void requestScriptFunctionPrune() {
    // No script thread, no cache.
    if (jtTaskQueue == nullptr) {
        return;
    }
    if (prunePending.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    SendAsyncTask(jtTaskQueue, std::make_unique<int>(0), pruneTask);
}
