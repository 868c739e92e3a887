// Runtimes: one JSVM environment each, in the shared VM, known to the host by id.
// The registry and every Runtime belong to the script thread. A runtime belongs to the
// host environment that created it: its host calls run there, and only that
// environment reaches it by id.
#ifndef KESTREL_BRIDGE_RUNTIME_H
#define KESTREL_BRIDGE_RUNTIME_H

#include <ark_runtime/jsvm.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge/external_memory.h"
#include "bridge/runtime_life.h"
#include "calls/callback_context.h"
#include "calls/jfunc_cache.h"
#include "values/error.h"

// Runtime::callState values.
inline constexpr int32_t kRuntimeIdle = 0;
inline constexpr int32_t kRuntimeInCall = 1;
inline constexpr int32_t kRuntimeCloseDeferred = 2;

struct HostEnv;

struct Runtime {
    unsigned long id = 0;
    // The host environment that created the runtime.
    std::shared_ptr<HostEnv> host;
    // Marked ended by the host thread at destroy or at the end of host.
    std::shared_ptr<RuntimeLife> life = std::make_shared<RuntimeLife>();
    JSVM_Env env = nullptr;
    JSVM_EnvScope envScope = nullptr;
    // The environment's own Object.values, taken before any script ran, so that a script
    // replacing it does not reach the values made for it (see jsvm_conversion.cpp).
    JSVM_Ref objectValues = nullptr;
    // Active host functions by global name; each points into one of `bindings`.
    std::map<std::string, JSVM_CallbackStruct*> callbacks;
    JFuncCache jfuncCache;
    // Script promises handed out for host promises and not yet settled.
    std::set<JSVM_Deferred> deferreds;
    int32_t callState = kRuntimeIdle;
    // Every host function binding defined in env whose function may still be reachable,
    // active or replaced (see register_function.cpp); the rest go with env.
    std::vector<BindingRecord> bindings;
    // The size of `bindings` after its last sweep.
    size_t bindingsAfterSweep = 0;
    // The native memory `bindings` holds, as told to the VM.
    ExternalMemory bindingMemory;
};

// The runtime with that id, or null after logging "get runtime failed: <id>".
Runtime* getRuntime(unsigned long id);

// The same for an id that a host environment named: a runtime of another environment
// is unknown to it.
Runtime* getRuntime(unsigned long id, const HostEnv* caller);

// The same for work the environment queued for the runtime, also logging
// "JT:<operation> get runtime failed" for an unknown id; null as well once the
// runtime's owner let it go (destroy, or the end of the environment), the work is then
// dropped unrun and "JT:<operation> runtime was destroyed, queued work dropped" logged
// once per runtime.
Runtime* getLiveRuntime(unsigned long id, const HostEnv* caller, const char* operation);

// Rejects pending script promises, destroys the environment, frees the record, and
// releases the VM when this was the last runtime.
void closeRuntime(unsigned long id);

// Rejects a script promise with a script Error carrying error's code and message.
// The caller holds a handle scope on runtime->env.
void rejectDeferred(Runtime* runtime, JSVM_Deferred deferred, const Error& error);

// Runtime ids arrive as numbers; anything that is not a whole id in range reads as 0,
// which names no runtime.
unsigned long runtimeIdFromDouble(double value);

// Runtime ids read as 32-bit integers are widened by sign extension: a negative id
// becomes a huge key that names no runtime.
inline unsigned long runtimeIdFromInt32(int32_t value) {
    return static_cast<unsigned long>(static_cast<long>(value));
}

#endif
