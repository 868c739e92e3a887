// Runtimes: one JSVM environment each, in the shared VM, known to the host by id.
// The registry and every Runtime belong to the script thread. A runtime belongs to the
// host environment that created it: its host calls run there, and only that
// environment reaches it by id.
#ifndef KESTREL_BRIDGE_RUNTIME_H
#define KESTREL_BRIDGE_RUNTIME_H

#include <ark_runtime/jsvm.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bridge/error.h"
#include "bridge/external_memory.h"
#include "bridge/handles.h"
#include "bridge/script_environment.h"
#include "bridge/script_function_cache.h"

// Whether a script-function call of the app runs in the runtime, and whether the
// runtime was destroyed under it (it is then closed when the call returns).
// CloseDeferred needs a destroy task that runs while a call is on the stack. The
// script thread runs its tasks one at a time from its loop, and waits (SendSyncTask,
// a debugger's pause) run none, so today that does not happen: the state keeps a
// destroy safe if a task is ever run from inside a call.
enum class RuntimeCallState : uint8_t { Idle, InCall, CloseDeferred };

class HostEnv;

// An app's request that waits for a script's promise (evaluate, call). Script thread
// only; owned by its runtime until the promise settles or the runtime closes.
class AwaitedOutcome {
public:
    virtual ~AwaitedOutcome() = default;
    // The runtime closes before the promise settled: the app is told it went.
    virtual void runtimeClosed() = 0;
};

struct Runtime {
    RuntimeId id = 0;
    // The host environment that created the runtime.
    std::shared_ptr<HostEnv> host;
    // Marked ended by the host thread at destroy or at the end of host.
    std::shared_ptr<RuntimeLife> life = std::make_shared<RuntimeLife>();
    JSVM_Env env = nullptr;
    JSVM_EnvScope envScope = nullptr;
    // The environment's own Object.values, taken before any script ran, so that a script
    // replacing it does not reach the values made for it (see jsvm_making.cpp).
    JSVM_Ref objectValues = nullptr;
    // The function that writes the runtime's plain values as JSON text, made before any
    // script ran (values/plain_json_writer.h); null when values are read piece by piece.
    JSVM_Ref plainJsonWriter = nullptr;
    // Likewise what reading a script's value calls (see jsvm_reading.cpp): Array, whose
    // instances cross as arrays, and Map.prototype's get and set, which tell the objects
    // met twice in a value.
    JSVM_Ref arrayConstructor = nullptr;
    JSVM_Ref mapGet = nullptr;
    JSVM_Ref mapSet = nullptr;
    // Active host functions by global name; each points into one of `bindings`.
    std::map<std::string, JSVM_CallbackStruct*> callbacks;
    ScriptFunctionCache scriptFunctions;
    // Script promises handed out for host promises and not yet settled.
    std::set<JSVM_Deferred> deferreds;
    // The environment's own Promise.prototype.then, taken before any script ran: an
    // outcome waits for a script's promise through it, whatever the script replaced.
    JSVM_Ref promiseThen = nullptr;
    // Its own Function.prototype.bind, likewise: the functions handed to then() are
    // process-wide callbacks bound to the request's number (values/script_outcome.cpp).
    JSVM_Ref functionBind = nullptr;
    // Requests waiting for a script's promise, by a number of the runtime's own.
    std::map<unsigned long, std::unique_ptr<AwaitedOutcome>> awaitedOutcomes;
    unsigned long lastAwaitedOutcome = 0;
    // Promises rejected with no handler during the current task, with their reasons
    // (strong references): reported once the task is over unless a handler came.
    std::vector<std::pair<JSVM_Ref, JSVM_Ref>> unhandledRejections;
    bool rejectionReportQueued = false;
    RuntimeCallState scriptCall = RuntimeCallState::Idle;
    // Every host function binding defined in env whose function may still be reachable,
    // active or replaced (see register_function.cpp); the rest go with env.
    std::vector<BindingRecord> bindings;
    // The size of `bindings` after its last sweep.
    size_t bindingsAfterSweep = 0;
    // The native memory `bindings` holds, as told to the VM.
    ExternalMemory bindingMemory;
    // The globals the runtime gives its scripts beyond the engine's own; closed with it.
    std::unique_ptr<ScriptEnvironment> scriptEnvironment;
};

// Script thread. Makes the runtime id of host in the shared VM (made first when this is
// the first runtime) and enters it in the registry.
Runtime* openRuntime(RuntimeId id, std::shared_ptr<HostEnv> host, std::shared_ptr<RuntimeLife> life);

// Script thread, in an open handle scope of env, before any script ran: a function of
// the environment, found from its global along path and held by a reference, so that a
// script replacing it later does not reach the code that calls it. Null (after logging
// "JT:<without>") when it is not there or is no function.
JSVM_Ref referenceBuiltin(JSVM_Env env, std::initializer_list<const char*> path, const char* without);

// The runtime with that id, or null after logging "get runtime failed: <id>".
Runtime* getRuntime(RuntimeId id);

// The same for an id that a host environment named: a runtime of another environment
// is unknown to it.
Runtime* getRuntime(RuntimeId id, const HostEnv* caller);

// The runtime whose environment env is, or null (not logged): for a callback that
// knows only its environment.
Runtime* runtimeOfEnv(JSVM_Env env);

// The same for work the environment queued for the runtime, also logging
// "JT:<operation> get runtime failed" for an unknown id; null as well once the
// runtime's owner let it go (destroy, or the end of the environment), the work is then
// dropped unrun and "JT:<operation> runtime was destroyed, queued work dropped" logged
// once per runtime.
Runtime* getLiveRuntime(RuntimeId id, const HostEnv* caller, const char* operation);

// Rejects pending script promises, tells the requests waiting for a script's promise
// that the runtime went, destroys the environment, frees the record, and
// releases the VM when this was the last runtime.
void closeRuntime(RuntimeId id);

// Rejects a script promise with a script Error carrying error's code and message.
// The caller holds a handle scope on runtime->env.
void rejectDeferred(Runtime* runtime, JSVM_Deferred deferred, const Error& error);

// How many runtimes the process holds at once. Every runtime costs the shared VM heap of
// its own (about 140 KB of engine heap before any script runs), and a VM that reaches its
// heap limit ends the whole app, so create refuses a runtime beyond kMaxRuntimes instead.
//
// The count covers runtimes from the moment create hands out their id until the script
// thread has closed them: create takes a place at once, without waiting for the script
// thread, and the script thread gives it back after each destruction.
inline constexpr unsigned long kMaxRuntimes = 2048;

// Any host thread: takes a place for a new runtime; false when every place is taken.
bool reserveRuntimePlace();

// Script thread: a runtime has closed; its place is free again.
void releaseRuntimePlace();

// Any thread: the places taken now.
unsigned long runtimePlacesTaken();

// Script thread. Ends every registration and script-function handle of runtime and
// closes it (after its running script-function call, when there is one). The host
// references of its registrations are appended to references; the caller has them
// deleted on the runtime's host thread.
void destroyRuntime(Runtime* runtime, std::vector<napi_ref>& references);

#endif
