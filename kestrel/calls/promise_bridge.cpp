#include "calls/promise_bridge.h"

#include <cstdint>

#include "bridge/callback_guard.h"
#include "bridge/cross_thread.h"
#include "bridge/globals.h"
#include "bridge/host_env.h"
#include "bridge/runtime.h"
#include "bridge/scopes.h"
#include "common/log.h"
#include "values/jsvm_conversion.h"
#include "values/napi_conversion.h"

namespace {

// How a host promise settled.
enum class Settlement : uint8_t { Resolve, Reject };

// Callback data of the resolve and reject functions handed to the host promise's
// then; owned by the function object and freed by its finalizer.
struct HostPromiseSettler {
    RuntimeId runtimeId = 0;
    JSVM_Deferred deferred = nullptr;
    Settlement kind = Settlement::Resolve;
};

struct SettleRequest {
    RuntimeId runtimeId = 0;
    JSVM_Deferred deferred = nullptr;
    Settlement kind = Settlement::Resolve;
    Variant value;
};

// Script thread.
void settleTask(SettleRequest* work) {
    Runtime* runtime = getRuntime(work->runtimeId);
    if (runtime == nullptr) {
        KESTREL_LOG("JT:NAPIPromiseCallback get runtime failed");
        return;
    }
    auto pending = runtime->deferreds.find(work->deferred);
    if (pending == runtime->deferreds.end()) {
        return;
    }
    // Out of the set before it settles: settling runs the script's continuations, which
    // may make a new promise whose deferred takes the freed one's address.
    runtime->deferreds.erase(pending);
    SafeJsvmHandleScope scope(runtime->env);
    // An Error is a rejection's reason, or, for a resolution, the reason its value
    // could not cross whole: the script's promise is rejected with it either way.
    if (work->value.isError()) {
        rejectDeferred(runtime, work->deferred, work->value.asError());
        return;
    }
    // A value the script engine found no memory for rejects the promise instead.
    Error refusal;
    JSVM_Value value = toJSVMValue(runtime, work->value, &refusal);
    if (value == nullptr && refusal.code == kErrorCodeValueTooLarge) {
        rejectDeferred(runtime, work->deferred, refusal);
    } else if (work->kind != Settlement::Resolve) {
        KESTREL_CALL(OH_JSVM_RejectDeferred(runtime->env, work->deferred, value));
    } else {
        KESTREL_CALL(OH_JSVM_ResolveDeferred(runtime->env, work->deferred, value));
    }
}

// Host thread: the body of both functions attached to the host promise.
napi_value settleFromHostPromiseImpl(napi_env env, napi_callback_info info) {
    size_t argc = 1;
    napi_value args[1] = {nullptr};
    void* data = nullptr;
    KESTREL_CALL(napi_get_cb_info(env, info, &argc, args, nullptr, &data));
    auto* settler = static_cast<HostPromiseSettler*>(data);
    if (settler == nullptr) {
        return nullptr;
    }
    auto work = std::make_unique<SettleRequest>();
    work->runtimeId = settler->runtimeId;
    work->deferred = settler->deferred;
    work->kind = settler->kind;
    if (argc >= 1 && args[0] != nullptr) {
        Error error;
        if (settler->kind == Settlement::Reject && errorFromNAPIValue(env, args[0], error)) {
            work->value = Variant(error);
        } else {
            work->value = fromNAPIValue(env, args[0], settler->runtimeId);
        }
    }
    SendAsyncTask(jtTaskQueue, std::move(work), settleTask);
    return nullptr;
}

napi_value settleFromHostPromise(napi_env env, napi_callback_info info) {
    return guardCallback("NAPIPromiseCallback", static_cast<napi_value>(nullptr),
                         [&] { return settleFromHostPromiseImpl(env, info); });
}

void finalizeHostPromiseSettler(napi_env /*env*/, void* data, void* /*hint*/) {
    delete static_cast<HostPromiseSettler*>(data);
}

// Host thread. A function for then(), or null with error set.
napi_value createPromiseCallback(napi_env env, RuntimeId runtimeId, JSVM_Deferred deferred, Settlement kind,
                                 Error& error) {
    auto* settler = new HostPromiseSettler{runtimeId, deferred, kind};
    napi_value function = nullptr;
    if (!KESTREL_CALL(napi_create_function(env, nullptr, 0, settleFromHostPromise, settler, &function))) {
        delete settler;
        error = makeBridgeError("napi_create_function failed");
        return nullptr;
    }
    if (!KESTREL_CALL(napi_add_finalizer(env, function, settler, finalizeHostPromiseSettler, nullptr, nullptr))) {
        // The function exists but will never free the settler: nothing else refers
        // to it, so it is freed here and the function is not used.
        delete settler;
        error = makeBridgeError("napi_add_finalizer failed");
        return nullptr;
    }
    return function;
}

// Host thread. Attaches the settle callbacks to the host promise.
bool bridgePromise(napi_env env, napi_value promise, RuntimeId runtimeId, JSVM_Deferred deferred, Error& error) {
    napi_value then = nullptr;
    napi_status status = napi_ok;
    if (!KESTREL_CALL(status = napi_get_named_property(env, promise, "then", &then))) {
        error = makeBridgeErrorFromStatus(env, status, "napi_get_named_property then failed");
        return false;
    }
    napi_value callbacks[2] = {nullptr, nullptr};
    callbacks[0] = createPromiseCallback(env, runtimeId, deferred, Settlement::Resolve, error);
    if (callbacks[0] == nullptr) {
        return false;
    }
    callbacks[1] = createPromiseCallback(env, runtimeId, deferred, Settlement::Reject, error);
    if (callbacks[1] == nullptr) {
        return false;
    }
    napi_value ignored = nullptr;
    if (!KESTREL_CALL(status = napi_call_function(env, promise, then, 2, callbacks, &ignored))) {
        error = makeBridgeErrorFromStatus(env, status, "napi_call_function then failed");
        return false;
    }
    return true;
}

// Host thread. Attaches the bridge, then lets go of the host promise: from here on the
// host engine holds the callbacks through the promise.
Variant bridgeTask(const std::shared_ptr<HostCallRequest>& work) {
    napi_env env = work->registration->napiEnv;
    HostCallbackScope scope(env);
    napi_ref promiseRef = nullptr;
    {
        std::lock_guard<std::mutex> lock(work->mutex);
        promiseRef = work->promiseRef;
        work->promiseRef = nullptr;
    }
    if (promiseRef != nullptr && !work->registration->host->hostPromiseRefs.take(promiseRef)) {
        // The environment's end deleted it already.
        promiseRef = nullptr;
    }
    Variant result;
    napi_value promise = nullptr;
    napi_status status = napi_ok;
    if (!KESTREL_CALL(status = napi_get_reference_value(env, promiseRef, &promise)) || promise == nullptr) {
        result = Variant(makeBridgeErrorFromStatus(env, status, "napi_get_reference_value promise failed"));
    } else {
        Error error;
        if (work->registration->host->ending.load(std::memory_order_acquire)) {
            // The environment is ending: its runtime goes next and rejects the script
            // promise as destroyed.
        } else if (!bridgePromise(env, promise, work->runtimeId, work->deferred, error)) {
            result = Variant(error);
        }
    }
    if (promiseRef != nullptr) {
        KESTREL_CALL(napi_delete_reference(env, promiseRef));
    }
    return result;
}

// Host thread. Drops the host promise when no script promise could be made for it.
bool releasePromiseRefTask(const std::shared_ptr<HostCallRequest>& work) {
    std::lock_guard<std::mutex> lock(work->mutex);
    if (work->promiseRef != nullptr) {
        work->registration->host->hostPromiseRefs.deleteOnce(work->registration->napiEnv, work->promiseRef);
        work->promiseRef = nullptr;
    }
    return true;
}

napi_value ignoreRejection(napi_env /*env*/, napi_callback_info /*info*/) {
    return nullptr;
}

// Host thread, inside the host call. The bridge attaches its callbacks only in a later
// host task, once the script side has made its promise. A host promise that is already
// rejected (an async host function that throws before its first await) would be
// reported as an unhandled rejection when this call's callback scope closes, which
// ends the process on hosts that treat those as fatal. A rejection handler that does
// nothing marks it handled now; the bridge's own callbacks still get the outcome. It is
// attached with Promise.prototype.then, so that a then() of the app's own is called
// once, by the bridge, as before.
void markRejectionHandled(napi_env env, napi_value promise) {
    napi_value global = nullptr;
    napi_value promiseConstructor = nullptr;
    napi_value prototype = nullptr;
    napi_value then = nullptr;
    napi_value handlers[2] = {nullptr, nullptr};
    napi_value ignored = nullptr;
    if (KESTREL_CALL(napi_get_global(env, &global)) &&
        KESTREL_CALL(napi_get_named_property(env, global, "Promise", &promiseConstructor)) &&
        KESTREL_CALL(napi_get_named_property(env, promiseConstructor, "prototype", &prototype)) &&
        KESTREL_CALL(napi_get_named_property(env, prototype, "then", &then)) &&
        KESTREL_CALL(napi_get_undefined(env, &handlers[0])) &&
        KESTREL_CALL(napi_create_function(env, nullptr, 0, ignoreRejection, nullptr, &handlers[1]))) {
        KESTREL_CALL(napi_call_function(env, promise, then, 2, handlers, &ignored));
    }
    // Whatever failed here, the host call itself succeeded: nothing may stay pending.
    bool pending = false;
    if (KESTREL_CALL(napi_is_exception_pending(env, &pending)) && pending) {
        napi_value dropped = nullptr;
        KESTREL_CALL(napi_get_and_clear_last_exception(env, &dropped));
    }
}

}  // namespace

bool detectHostPromise(HostCallRequest& work, napi_value ret, Variant& result) {
    napi_env env = work.registration->napiEnv;
    napi_valuetype type = napi_undefined;
    bool isPromise = false;
    if (ret == nullptr || !KESTREL_CALL(napi_typeof(env, ret, &type)) || type != napi_object ||
        !KESTREL_CALL(napi_is_promise(env, ret, &isPromise)) || !isPromise) {
        return false;
    }
    napi_ref promiseRef = nullptr;
    napi_status status = napi_ok;
    if (!KESTREL_CALL(status = napi_create_reference(env, ret, 1, &promiseRef))) {
        result = Variant(makeBridgeErrorFromStatus(env, status, "napi_create_reference promise failed"));
        return true;
    }
    // Also when the script has stopped waiting and the promise is dropped below: a
    // rejection nobody bridges must not end the host process as unhandled.
    markRejectionHandled(env, ret);
    {
        std::lock_guard<std::mutex> lock(work.mutex);
        if (work.scriptDone) {
            // The script stopped waiting for this call: nobody will bridge the promise.
            KESTREL_CALL(napi_delete_reference(env, promiseRef));
            return true;
        }
        work.promiseRef = promiseRef;
        work.isPromise = true;
    }
    work.registration->host->hostPromiseRefs.add(promiseRef);
    return true;
}

JSVM_Value bridgeToScriptPromise(Runtime* runtime, JSVM_Env env, const std::shared_ptr<HostCallRequest>& work) {
    JSVM_Deferred deferred = nullptr;
    JSVM_Value promise = nullptr;
    if (!KESTREL_CALL(OH_JSVM_CreatePromise(env, &deferred, &promise))) {
        SendSyncTask(&runtime->host->queue, work, releasePromiseRefTask);
        KESTREL_CALL(OH_JSVM_ThrowError(env, nullptr, "OH_JSVM_CreatePromise failed"));
        return nullptr;
    }
    work->deferred = deferred;
    // In the set before the bridge exists, so an early settlement (queued behind this
    // call on the script thread) always finds it.
    runtime->deferreds.insert(deferred);
    Variant result = SendSyncTask(&runtime->host->queue, work, bridgeTask, callTimedOut());
    if (result.isError()) {
        const Error& error = result.asError();
        auto pending = runtime->deferreds.find(deferred);
        if (pending != runtime->deferreds.end()) {
            SafeJsvmHandleScope scope(env);
            rejectDeferred(runtime, deferred, error);
            runtime->deferreds.erase(pending);
        }
        KESTREL_CALL(OH_JSVM_ThrowError(env, error.code.c_str(), error.message.c_str()));
        return nullptr;
    }
    return promise;
}
