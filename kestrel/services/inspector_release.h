// Letting go of a runtime that a debugger holds, when the app closes its inspector or
// destroys it.
//
// While a runtime waits for a debugger (openInspector with wait) or a debugger keeps
// one of its scripts paused, the script thread is inside the engine, serving only the
// debugger's messages: closeInspector's and destroy's tasks would run once a debugger
// let go, and with no debugger attached, never. The platform has no operation that
// ends a wait or a pause from another thread, but a debugger client can end both. So
// the host thread starts a short-lived thread that attaches to the runtime's endpoint
// target as one more client and says what a debugger says to let go:
// Runtime.runIfWaitingForDebugger, and Debugger.resume with every pause skipped for
// its own session, again at each pause, until the endpoint ends its session (the
// close or destroy task has run) or a deadline passes. The close or destroy task then
// closes the endpoint, which disconnects every client.
//
// What the one script thread shared by all runtimes still makes unavoidable: a script
// that was paused runs on to its end once resumed (the platform cannot stop a running
// script), and until it returns no task of any runtime runs, this runtime's close or
// destroy task included. A script that never returns holds the thread for good.
#ifndef KESTREL_SERVICES_INSPECTOR_RELEASE_H
#define KESTREL_SERVICES_INSPECTOR_RELEASE_H

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/handles.h"
#include "bridge/host_env.h"

// Script thread: the endpoint's targets right before an open, and right after a
// successful open the runtime's own target, the one that was not listed before.
std::vector<std::string> jtListInspectorTargets(const char* host, uint16_t port);
void jtRememberInspectorTarget(RuntimeId runtimeId, const char* host, uint16_t port,
                               const std::vector<std::string>& before);
// Script thread: whether closeInspector or destroy of the runtime was called since its
// inspector was last closed; a wait for a debugger is then not begun.
bool jtReleaseRequested(RuntimeId runtimeId);
// Script thread: the close or destroy task of the runtime has run.
void jtForgetInspectorTarget(RuntimeId runtimeId);

// Host thread, right before posting closeInspector's or destroy's task: ends a wait for
// a debugger or a pause of the runtime's script as described above, now or, when the
// runtime's open task has not run yet, as soon as it has found the target. Only the
// caller's own runtimes are let go; another environment's id does nothing. Returns at
// once.
void ntReleaseDebuggerHold(const HostEnv& caller, RuntimeId runtimeId);

#endif
