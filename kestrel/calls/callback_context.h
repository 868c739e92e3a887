// A registered host function as the script engine sees it: the callback record the
// global function is bound to, and the context that carries the host function's
// reference across threads.
#ifndef KESTREL_CALLS_CALLBACK_CONTEXT_H
#define KESTREL_CALLS_CALLBACK_CONTEXT_H

#include <ark_runtime/jsvm.h>
#include <napi/native_api.h>

#include <atomic>
#include <cstdint>
#include <memory>

// callState values of a registration.
inline constexpr int32_t kCallIdle = 0;
inline constexpr int32_t kCallRunning = 1;
inline constexpr int32_t kCallReleased = 2;

struct HostEnv;
class RuntimeLife;

struct NAPICallbackContext {
    unsigned long runtimeId = 0;
    // The host environment that registered the function; its thread runs the calls.
    std::shared_ptr<HostEnv> host;
    // The life of the runtime the function was registered in; set by the script thread
    // before the registration can be called.
    std::shared_ptr<RuntimeLife> life;
    // Host thread only: the environment and the strong reference of the host function.
    napi_env napiEnv = nullptr;
    napi_ref napiRef = nullptr;
    // Changed by both threads, always in one atomic step: 0 to 1 when a host call
    // starts, 1 to 0 when it ends, 1 to 2 when the registration is released under a
    // running call (the call then drops its result and logs the abort).
    std::atomic<int32_t> callState{kCallIdle};
    // Script thread only: set when the registration is released; calls are then refused.
    bool invalidated = false;
};

// The record a global function is bound to (its callback data points back here). A
// script may hold the function of a replaced binding and call it later, so a binding
// lives as long as its function may; the context share keeps the context readable for
// a host call that outlives the binding or the runtime.
struct HostFunctionBinding {
    JSVM_CallbackStruct callback{};
    std::shared_ptr<NAPICallbackContext> context;
};

// A binding as its runtime keeps it. Script thread only.
struct BindingRecord {
    std::unique_ptr<HostFunctionBinding> binding;
    // Weak: reads null once the function is collected. Null when it could not be made.
    JSVM_Ref function = nullptr;
};

// Script thread. Ends a registration: later calls through it are refused, the deletion
// of its host reference is posted to the host thread, and a running host call is told
// to drop its result.
void releaseCallbackContext(NAPICallbackContext* context);

// Script thread. Hands a running host call the end of its registration (1 to 2);
// true when a call was running.
bool markReleasedDuringCall(NAPICallbackContext* context);

// Any thread. Posts the deletion of a host reference to host's thread, behind every
// host task already queued there.
void releaseNapiRef(const std::shared_ptr<HostEnv>& host, napi_ref reference);

#endif
