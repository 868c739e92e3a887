#include "bridge/runtime.h"

#include <cmath>
#include <limits>

#include "bridge/globals.h"
#include "bridge/log.h"
#include "bridge/runtime_limit.h"
#include "bridge/scopes.h"
#include "bridge/script_thread.h"

Runtime* getRuntime(unsigned long id) {
    auto it = runtimes.find(id);
    if (it == runtimes.end()) {
        KESTREL_LOG("get runtime failed: %{public}d", static_cast<int>(id));
        return nullptr;
    }
    return it->second;
}

Runtime* getRuntime(unsigned long id, const HostEnv* caller) {
    auto it = runtimes.find(id);
    if (it == runtimes.end() || it->second->host.get() != caller) {
        KESTREL_LOG("get runtime failed: %{public}d", static_cast<int>(id));
        return nullptr;
    }
    return it->second;
}

Runtime* getLiveRuntime(unsigned long id, const HostEnv* caller, const char* operation) {
    Runtime* runtime = getRuntime(id, caller);
    if (runtime == nullptr) {
        KESTREL_LOG("JT:%{public}s get runtime failed", operation);
        return nullptr;
    }
    if (!runtime->life->ended()) {
        return runtime;
    }
    if (runtime->life->firstDroppedWork()) {
        KESTREL_LOG("JT:%{public}s runtime was destroyed, queued work dropped", operation);
    }
    return nullptr;
}

void rejectDeferred(Runtime* runtime, JSVM_Deferred deferred, const Error& error) {
    JSVM_Env env = runtime->env;
    JSVM_Value code = nullptr;
    JSVM_Value message = nullptr;
    JSVM_Value errorValue = nullptr;
    KESTREL_CALL(OH_JSVM_CreateStringUtf8(env, error.code.c_str(), error.code.size(), &code));
    KESTREL_CALL(OH_JSVM_CreateStringUtf8(env, error.message.c_str(), error.message.size(), &message));
    KESTREL_CALL(OH_JSVM_CreateError(env, code, message, &errorValue));
    KESTREL_CALL(OH_JSVM_RejectDeferred(env, deferred, errorValue));
}

void closeRuntime(unsigned long id) {
    auto it = runtimes.find(id);
    if (it == runtimes.end()) {
        KESTREL_LOG("close runtime failed: %{public}d", static_cast<int>(id));
        return;
    }
    Runtime* runtime = it->second;
    if (!runtime->deferreds.empty()) {
        Error error(kErrorCodeRuntimeDestroyed, kErrorMessageRuntimeDestroyed);
        SafeJsvmHandleScope scope(runtime->env);
        // Taken out of the set first: each rejection runs the script's continuations,
        // which may add to it.
        std::set<JSVM_Deferred> pending;
        pending.swap(runtime->deferreds);
        for (JSVM_Deferred deferred : pending) {
            rejectDeferred(runtime, deferred, error);
        }
    }
    runtime->bindingMemory.releaseAll(runtime->env);
    runtime->jfuncCache.releaseMemory();
    if (runtime->objectValues != nullptr) {
        KESTREL_CALL(OH_JSVM_DeleteReference(runtime->env, runtime->objectValues));
    }
    KESTREL_CALL(OH_JSVM_CloseEnvScope(runtime->env, runtime->envScope));
    KESTREL_CALL(OH_JSVM_DestroyEnv(runtime->env));
    runtimes.erase(it);
    delete runtime;
    releaseRuntimePlace();
    if (runtimes.empty()) {
        releaseVm();
    }
}

unsigned long runtimeIdFromDouble(double value) {
    if (std::isnan(value) || value <= 0) {
        return 0;
    }
    if (value >= 18446744073709551616.0) {
        return std::numeric_limits<unsigned long>::max();
    }
    return static_cast<unsigned long>(value);
}
