// ScriptFunctionCache: the script functions one runtime has handed to the host, one handle per
// function. Script thread only; the handles themselves are shared across threads.
//
// Each cached function carries its handle's address (OH_JSVM_Wrap), so finding the
// handle of a function costs the same however many the cache holds. A handle that
// only the cache still holds is released (its engine reference deleted, its wrap
// removed) by cleanUp, which runs when the host lets go of a host function standing for
// a script function (requestScriptFunctionPrune), when the cache has doubled since its
// last clean-up, and when a host call returns to an idle script thread.
#ifndef KESTREL_BRIDGE_SCRIPT_FUNCTION_CACHE_H
#define KESTREL_BRIDGE_SCRIPT_FUNCTION_CACHE_H

#include <ark_runtime/jsvm.h>

#include <cstddef>
#include <memory>
#include <unordered_map>

#include "bridge/external_memory.h"
#include "bridge/handles.h"

class ScriptFunctionCache {
public:
    ScriptFunctionCache() = default;
    // Releases the cache's shares; deletes no engine reference.
    ~ScriptFunctionCache() = default;
    ScriptFunctionCache(const ScriptFunctionCache&) = delete;
    ScriptFunctionCache& operator=(const ScriptFunctionCache&) = delete;

    // The handle of a script function of the runtime id in env: the cached one, or a new
    // one holding function through a strong reference. Null when no reference could be
    // made (logged).
    std::shared_ptr<ScriptFunctionHandle> handleFor(JSVM_Env functionEnv, JSVM_Value function, RuntimeId runtimeId);
    // Adds a new handle, whose reference holds function, and marks function with it.
    // Cleans up first when the cache has doubled since its last clean-up.
    void set(std::shared_ptr<ScriptFunctionHandle> handle, JSVM_Value function);
    // The cached handle of this function, or null.
    std::shared_ptr<ScriptFunctionHandle> find(JSVM_Value value) const;
    // Deletes the engine reference of, and drops, every handle only the cache holds.
    size_t cleanUp();
    // Invalidates every handle, deletes its engine reference and empties the cache.
    void clearAll();
    size_t size() const { return handles.size(); }
    // Tells the VM that the memory reported for the handles goes (before the env does).
    void releaseMemory();

private:
    using Handles = std::unordered_map<ScriptFunctionHandle*, std::shared_ptr<ScriptFunctionHandle>>;
    // Unmarks the function and deletes the handle's reference.
    static void release(const ScriptFunctionHandle& handle);

    Handles handles;
    // The cache's size when the last clean-up ended.
    size_t sizeAfterCleanUp = 0;
    // The native memory the handles hold for the VM's functions, as told to the VM.
    ExternalMemory memory;
    // The runtime's environment, which every handle shares; set by the first set().
    JSVM_Env env = nullptr;
};

// Any thread. Queues one clean-up of every runtime's cache on the script thread, unless
// one is queued and has not started yet.
void requestScriptFunctionPrune();

#endif
