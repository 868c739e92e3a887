// The inspector as the JSVM stand-in sees it: one agent per environment, opened by
// OH_JSVM_OpenInspector and owned by the environment. Depends on V8 only through an
// isolate and a context.
//
// Every function here runs on the environment's script thread (the thread that owns
// the isolate) and lets no exception out.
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

class EnvAgent;

// Destroying an agent ends its clients' sessions and removes its target from the
// endpoint; the endpoint stops listening (its thread joined) when that was the
// port's last target. Needs the isolate and the context still alive.
struct EnvAgentDeleter {
    void operator()(EnvAgent* agent) const noexcept;
};
using EnvAgentPtr = std::unique_ptr<EnvAgent, EnvAgentDeleter>;

// Registers the context with the isolate's V8 inspector and lists it as a target of
// the endpoint on host:port (host must resolve to loopback addresses only). Returns
// null with the reason in *error on failure.
EnvAgentPtr jtOpenAgent(v8::Isolate* isolate, v8::Local<v8::Context> context, const std::string& host,
                        uint16_t port, std::string* error) noexcept;

// Serves the protocol messages that reached the agents of this agent's isolate since
// the thread last served them. Cheap when none have: meant for every entry into the
// engine.
void jtServePending(EnvAgent* agent) noexcept;

// Blocks, serving protocol messages, until a client sends
// Runtime.runIfWaitingForDebugger; with breakNextLine the next statement the engine
// runs in this context pauses. False when the agent is already waiting or paused.
bool jtWaitForDebugger(EnvAgent* agent, bool breakNextLine) noexcept;

// True while the agent is dispatching a protocol message (and so has script code of
// a debugger evaluation on the stack): closing it then is refused.
bool jtAgentBusy(const EnvAgent* agent) noexcept;

// The agent's target id on its endpoint: ws://host:port/<id> reaches it.
std::string jtTargetId(const EnvAgent* agent);

}  // namespace jsvm::inspector

#endif
