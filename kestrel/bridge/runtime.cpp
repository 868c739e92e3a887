/*
 * Opens, finds and tears down script runtimes. openRuntime creates an environment, takes
 * references to the builtins that later code calls, and enters the record in the runtimes map,
 * which the lookups below search by id, by host or by environment. Teardown starts in
 * destroyRuntime, which ends host functions and script-function handles, and finishes in
 * closeRuntime, which settles waiting promises and requests before the environment goes. An atomic
 * count of places, separate from the map, bounds how many runtimes exist; closeRuntime gives a
 * place back, but openRuntime takes none itself.
 */
#include "bridge/runtime.h"

#include <initializer_list>

#include "bridge/globals.h"
#include "bridge/scopes.h"
#include "bridge/script_thread.h"
#include "common/log.h"

// Each step reads a property of the value found by the step before: for {"Map", "prototype",
// "get"} value is the global, then Map, then Map.prototype, then get. After a failed step found
// stays false and the remaining names are skipped.
JSVM_Ref referenceBuiltin(JSVM_Env env, std::initializer_list<const char*> path, const char* without) {
    JSVM_Value value = nullptr;
    JSVM_ValueType type = JSVM_UNDEFINED;
    JSVM_Ref reference = nullptr;
    bool found = KESTREL_CALL(OH_JSVM_GetGlobal(env, &value));
    for (const char* name : path) {
        found = found && KESTREL_CALL(OH_JSVM_GetNamedProperty(env, value, name, &value));
    }
    // The initial count of 1 makes the reference strong, so the function outlives the caller's
    // handle scope and any script that replaces the property.
    if (!found || !KESTREL_CALL(OH_JSVM_Typeof(env, value, &type)) || type != JSVM_FUNCTION ||
        !KESTREL_CALL(OH_JSVM_CreateReference(env, value, 1, &reference))) {
        KESTREL_LOG("JT:%{public}s", without);
        return nullptr;
    }
    return reference;
}

Runtime* openRuntime(RuntimeId id, std::shared_ptr<HostEnv> host, std::shared_ptr<RuntimeLife> life) {
    // Must come before OH_JSVM_CreateEnv, which makes the environment in vm.
    acquireVm();
    auto* runtime = new Runtime();
    runtime->id = id;
    runtime->host = std::move(host);
    runtime->life = std::move(life);
    KESTREL_CALL(OH_JSVM_CreateEnv(vm, 0, nullptr, &runtime->env));
    // Stays open for the runtime's whole life; closeRuntime closes it just before destroying the
    // environment.
    KESTREL_CALL(OH_JSVM_OpenEnvScope(runtime->env, &runtime->envScope));
    {
        SafeJsvmHandleScope scope(runtime->env);
        runtime->objectValues = referenceBuiltin(runtime->env, {"Object", "values"},
                                                 "Object.values not found, arrays of numbers made piece by piece");
        runtime->arrayConstructor =
            referenceBuiltin(runtime->env, {"Array"}, "Array not found, arrays of scripts cross as objects");
        runtime->mapGet = referenceBuiltin(runtime->env, {"Map", "prototype", "get"},
                                           "Map not found, objects met twice in a value are copied where met");
        runtime->mapSet = referenceBuiltin(runtime->env, {"Map", "prototype", "set"},
                                           "Map not found, objects met twice in a value are copied where met");
        runtime->promiseThen =
            referenceBuiltin(runtime->env, {"Promise", "prototype", "then"},
                             "Promise.prototype.then not found, a script's promise is answered as a plain value");
        runtime->functionBind =
            referenceBuiltin(runtime->env, {"Function", "prototype", "bind"},
                             "Function.prototype.bind not found, a script's promise is answered as a plain value");
    }
    runtimes[runtime->id] = runtime;
    return runtime;
}

Runtime* getRuntime(RuntimeId id) {
    auto it = runtimes.find(id);
    if (it == runtimes.end()) {
        KESTREL_LOG("get runtime failed: %{public}d", static_cast<int>(id));
        return nullptr;
    }
    return it->second;
}

// An id of another host gets the same log line and null as an unknown id, so the caller cannot
// tell the two apart.
Runtime* getRuntime(RuntimeId id, const HostEnv* caller) {
    auto it = runtimes.find(id);
    if (it == runtimes.end() || it->second->host.get() != caller) {
        KESTREL_LOG("get runtime failed: %{public}d", static_cast<int>(id));
        return nullptr;
    }
    return it->second;
}

// The map is keyed by id, so this is a linear search whose cost grows with the number of open
// runtimes.
Runtime* runtimeOfEnv(JSVM_Env env) {
    for (const auto& entry : runtimes) {
        if (entry.second->env == env) {
            return entry.second;
        }
    }
    return nullptr;
}

Runtime* getLiveRuntime(RuntimeId id, const HostEnv* caller, const char* operation) {
    Runtime* runtime = getRuntime(id, caller);
    if (runtime == nullptr) {
        KESTREL_LOG("JT:%{public}s get runtime failed", operation);
        return nullptr;
    }
    // An ended runtime stays in the map until the script thread closes it, so finding it is not
    // enough.
    if (!runtime->life->ended()) {
        return runtime;
    }
    if (runtime->life->firstDroppedWork()) {
        // The app's own doing (destroy, or the end of its thread): below error level.
        KESTREL_LOG_INFO("JT:%{public}s runtime was destroyed, queued work dropped", operation);
    }
    return nullptr;
}

// Settling uses the deferred up, so it must no longer be in runtime->deferreds, where closeRuntime
// would reject it again.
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

void closeRuntime(RuntimeId id) {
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
    if (!runtime->awaitedOutcomes.empty()) {
        // Taken out first: telling the app allocates and posts, and never runs script.
        std::map<unsigned long, std::unique_ptr<AwaitedOutcome>> awaited;
        // The local map now owns the requests: each is told first, and all are freed at the end of
        // this block.
        awaited.swap(runtime->awaitedOutcomes);
        for (auto& entry : awaited) {
            entry.second->runtimeClosed();
        }
    }
    // Rejections still waiting to be reported are dropped here unreported; both references of a
    // pair, promise and reason, must be deleted while the environment exists.
    for (auto& rejection : runtime->unhandledRejections) {
        KESTREL_CALL(OH_JSVM_DeleteReference(runtime->env, rejection.first));
        KESTREL_CALL(OH_JSVM_DeleteReference(runtime->env, rejection.second));
    }
    runtime->unhandledRejections.clear();
    if (runtime->scriptEnvironment != nullptr) {
        runtime->scriptEnvironment->close(runtime->env);
        runtime->scriptEnvironment.reset();
    }
    runtime->bindingMemory.releaseAll(runtime->env);
    runtime->scriptFunctions.releaseMemory();
    // A builtin that was not found when the runtime opened is still null and has nothing to
    // delete.
    for (JSVM_Ref builtin : {runtime->objectValues, runtime->arrayConstructor, runtime->mapGet, runtime->mapSet,
                             runtime->promiseThen, runtime->functionBind, runtime->plainJsonWriter}) {
        if (builtin != nullptr) {
            KESTREL_CALL(OH_JSVM_DeleteReference(runtime->env, builtin));
        }
    }
    KESTREL_CALL(OH_JSVM_CloseEnvScope(runtime->env, runtime->envScope));
    KESTREL_CALL(OH_JSVM_DestroyEnv(runtime->env));
    // Erased before the delete, so the map never holds a freed record. The place is given back
    // only after the environment is destroyed, and the VM goes last, once no runtime uses it.
    runtimes.erase(it);
    delete runtime;
    releaseRuntimePlace();
    if (runtimes.empty()) {
        releaseVm();
    }
}

// The host references are only collected here, because this runs on the script thread and they
// belong to the host's. Unless a call is running, runtime is deleted on return, so the caller must
// not use the pointer afterwards.
void destroyRuntime(Runtime* runtime, std::vector<napi_ref>& references) {
    for (auto& entry : runtime->callbacks) {
        auto* binding = static_cast<HostFunctionBinding*>(entry.second->data);
        HostFunctionRegistration* registration = binding->registration.get();
        references.push_back(registration->napiRef);
        // A host call still running through this registration drops its result when
        // it ends; otherwise there is nothing more to do, since the binding's share
        // keeps the registration until the environment goes.
        markReleasedDuringCall(registration);
    }
    runtime->callbacks.clear();
    // Needs the environment alive, since it deletes engine references, so it comes before
    // closeRuntime.
    runtime->scriptFunctions.clearAll();
    if (runtime->scriptCall == RuntimeCallState::InCall) {
        runtime->scriptCall = RuntimeCallState::CloseDeferred;
    } else {
        closeRuntime(runtime->id);
    }
}

namespace {

std::atomic<unsigned long> placesTaken{0};

}  // namespace

// With 2047 places taken and two threads asking, one stores 2048; the other's exchange fails,
// reloads 2048 into taken and returns false. Testing and adding in separate steps could let both
// in.
bool reserveRuntimePlace() {
    unsigned long taken = placesTaken.load(std::memory_order_relaxed);
    do {
        if (taken >= kMaxRuntimes) {
            return false;
        }
    } while (!placesTaken.compare_exchange_weak(taken, taken + 1, std::memory_order_acq_rel));
    return true;
}

// Stops at zero because the unsigned count would otherwise wrap to its largest value, and every
// later reservation would be refused.
void releaseRuntimePlace() {
    unsigned long taken = placesTaken.load(std::memory_order_relaxed);
    do {
        if (taken == 0) {
            KESTREL_LOG("JT:runtime place released twice");
            return;
        }
    } while (!placesTaken.compare_exchange_weak(taken, taken - 1, std::memory_order_acq_rel));
}

unsigned long runtimePlacesTaken() {
    return placesTaken.load(std::memory_order_acquire);
}
