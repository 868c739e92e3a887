// The inspector as the JSVM stand-in sees it. Depends on V8 only through an isolate
// and a context.
//
//   IsolateInspector  the VM's V8 inspector (V8 allows one per isolate), made with the
//                     VM's first environment and held in the VM's inspector slot
//   EnvInspector      one environment's place in it, from CreateEnv to DestroyEnv: the
//                     env's context registered in a context group of its own, so that
//                     V8 attributes every script compiled in the env to that group,
//                     including those run before anyone opened a debugger; and, while
//                     OH_JSVM_OpenInspector's endpoint is open, that endpoint's target
//                     and the sessions of its clients
//
// What registering every env costs, debugged or not (measured on x86-64, V8 10.2):
// about 1.2 KB of inspector bookkeeping and two global handles per env, next to the
// ~140 KB of the context itself, and about 1 KB once per VM. With an inspector, V8's
// console is live: a console call costs a few microseconds instead of nothing, V8
// keeps the messages (and the values they log) of each context group, and its cache
// of stack frames keeps about 200 bytes per console call site ever run, until the VM
// goes. Where no endpoint is open, the messages are discarded every 100 (which also
// restarts console.count), so an env nobody debugs keeps no more than that.
//
// Every function here runs on the VM's thread (the thread that owns the isolate) and
// lets no exception out.
#ifndef JSVM_INSPECTOR_INSPECTOR_H
#define JSVM_INSPECTOR_INSPECTOR_H

#include <v8-local-handle.h>

#include <cstdint>
#include <memory>
#include <string>

namespace v8 {
class Context;
class Isolate;
}  // namespace v8

namespace jsvm::inspector {

class IsolateInspector;
class EnvInspector;

// Null when out of memory. The last owner to let go deletes V8's inspector, which
// needs the isolate still alive; every EnvInspector holds one share, so it outlives
// the contexts registered with it.
std::shared_ptr<IsolateInspector> jtCreateIsolateInspector(v8::Isolate* isolate) noexcept;

// Destroying an EnvInspector closes its endpoint (if open), tells V8 the context is
// gone and drops everything V8 kept for its context group (console messages). Needs
// the isolate and the context still alive.
struct EnvInspectorDeleter {
    void operator()(EnvInspector* env) const noexcept;
};
using EnvInspectorPtr = std::unique_ptr<EnvInspector, EnvInspectorDeleter>;

// Registers a new context with the isolate's inspector, in a context group of its
// own. Meant for right after the context is made, before anything is compiled in it.
// Null when out of memory.
EnvInspectorPtr jtRegisterContext(std::shared_ptr<IsolateInspector> isolateInspector,
                                  v8::Local<v8::Context> context) noexcept;

// Lists the env as a target of the endpoint on host:port (host must resolve to
// loopback addresses only); clients then attach to the env's existing context group.
// False with the reason in *error on failure, or when its endpoint is already open.
bool jtOpenEndpoint(EnvInspector* env, const std::string& host, uint16_t port, std::string* error) noexcept;

bool jtEndpointOpen(const EnvInspector* env) noexcept;

// Ends the clients' sessions and removes the target from the endpoint, which stops
// listening (its thread joined) when that was the port's last target. The context
// stays registered.
void jtCloseEndpoint(EnvInspector* env) noexcept;

// Serves the protocol messages that reached any open endpoint of this env's isolate
// since the thread last served them. Cheap when none have: meant for every entry
// into the engine.
void jtServePending(EnvInspector* env) noexcept;

// The same for a VM whose thread pumps its task queue (OH_JSVM_PumpMessageLoop), given
// the VM's inspector (null when no env was ever made). True when any message, client
// arrival or departure was handled.
bool jtServeIsolate(IsolateInspector* isolateInspector) noexcept;

// Blocks, serving protocol messages, until a client sends
// Runtime.runIfWaitingForDebugger; with breakNextLine the next statement the engine
// runs in this context pauses. False when the endpoint is not open, or already
// waiting or paused.
bool jtWaitForDebugger(EnvInspector* env, bool breakNextLine) noexcept;

// True while the endpoint is dispatching a protocol message (and so has script code
// of a debugger evaluation on the stack), waiting or paused: closing it then is
// refused.
bool jtAgentBusy(const EnvInspector* env) noexcept;

// The target id on the open endpoint: ws://host:port/<id> reaches it. Empty when
// the endpoint is not open.
std::string jtTargetId(const EnvInspector* env);

}  // namespace jsvm::inspector

#endif
