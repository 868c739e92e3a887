// The records every layer of the bridge shares: what names a runtime, whether its owner
// still wants it, and the two handle types that cross between the engines. A host
// function registered in a runtime is a HostFunctionRegistration, bound to a global
// function of the script; a script function handed to the host is a
// ScriptFunctionHandle. Each is shared across threads; its fields follow the thread
// rules noted on them.
#ifndef KESTREL_BRIDGE_HANDLES_H
#define KESTREL_BRIDGE_HANDLES_H

#include <ark_runtime/jsvm.h>
#include <napi/native_api.h>

#include <atomic>
#include <cstdint>
#include <memory>

class HostEnv;

// A runtime's id: handed out by create from 1 up, never reused, and seen by the app as
// a number. 0 names no runtime.
using RuntimeId = unsigned long;

// Whether a runtime's owner still wants it: shared by the host environment that created
// the runtime, the runtime record on the script thread, and each registration made in
// it. The host thread marks it ended when the app destroys the runtime or when the
// environment ends; from that moment no call of the runtime's script reaches the app and
// work queued for the runtime is dropped, even while the script thread is still busy
// with the runtime's script and has not torn it down yet.
class RuntimeLife {
public:
    // Host thread (destroy, or the end of the environment).
    void end() { endedFlag.store(true, std::memory_order_release); }
    // Any thread.
    bool ended() const { return endedFlag.load(std::memory_order_acquire); }
    // Any thread: true for the first caller only, so that the calls an ended runtime
    // refuses, and the queued work it drops, are logged once each rather than once per
    // refusal.
    bool firstRefusedCall() { return !callLogged.exchange(true, std::memory_order_acq_rel); }
    bool firstDroppedWork() { return !workLogged.exchange(true, std::memory_order_acq_rel); }

private:
    std::atomic<bool> endedFlag{false};
    std::atomic<bool> callLogged{false};
    std::atomic<bool> workLogged{false};
};

// A script function handed to the host. It keeps the function alive through a strong
// engine reference and remembers its runtime. Shared by the runtime's cache, Variants,
// host function wrappers and queued calls; the share counts are atomic, the fields
// follow the thread rules noted on each.
struct ScriptFunctionHandle {
    // Set at creation, never changed.
    RuntimeId runtimeId = 0;
    JSVM_Env jsvmEnv = nullptr;
    // Script thread only. Deleted exactly once, by the cache; never when the record goes.
    JSVM_Ref jsvmRef = nullptr;
    // Host thread only: weak reference to the host function standing for this one.
    napi_ref napiRef = nullptr;
    // Set (release) on the script thread when the runtime goes; read (acquire) anywhere.
    std::atomic<bool> invalidated{false};
};

// The handle a JFunc Variant carries, opaque there (Variant's OpaqueFunction): every
// JFunc holds a ScriptFunctionHandle, made by ScriptFunctionCache::handleFor.
inline std::shared_ptr<ScriptFunctionHandle> scriptFunctionOf(const std::shared_ptr<void>& opaque) {
    return std::static_pointer_cast<ScriptFunctionHandle>(opaque);
}

// Where a registration's host call stands. Changed by both threads, always in one
// atomic step: Idle to Running when a host call starts, Running to Idle when it ends,
// Running to Released when the registration is released under a running call (the call
// then drops its result and logs the abort).
enum class HostCallState : uint8_t { Idle, Running, Released };

// A host function registered in a runtime, as the script engine sees it: the record
// that carries the host function's reference across threads.
struct HostFunctionRegistration {
    RuntimeId runtimeId = 0;
    // The host environment that registered the function; its thread runs the calls.
    std::shared_ptr<HostEnv> host;
    // The life of the runtime the function was registered in; set by the script thread
    // before the registration can be called.
    std::shared_ptr<RuntimeLife> life;
    // Host thread only: the environment and the strong reference of the host function.
    napi_env napiEnv = nullptr;
    napi_ref napiRef = nullptr;
    // Changed by both threads (see HostCallState).
    std::atomic<HostCallState> hostCall{HostCallState::Idle};
    // Script thread only: set when the registration is released; calls are then refused.
    bool invalidated = false;
};

// The record a global function is bound to (its callback data points back here). A
// script may hold the function of a replaced binding and call it later, so a binding
// lives as long as its function may; the registration share keeps the registration
// readable for a host call that outlives the binding or the runtime.
struct HostFunctionBinding {
    JSVM_CallbackStruct callback{};
    std::shared_ptr<HostFunctionRegistration> registration;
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
void releaseRegistration(HostFunctionRegistration* registration);

// Script thread. Hands a running host call the end of its registration (Running to
// Released); true when a call was running.
bool markReleasedDuringCall(HostFunctionRegistration* registration);

// Any thread. Posts the deletion of a host reference to host's thread, behind every
// host task already queued there.
void releaseNapiRef(const std::shared_ptr<HostEnv>& host, napi_ref reference);

#endif
