// The script thread: one thread with a libuv loop of its own that makes every JSVM-API
// call of the process, and the one VM that all runtimes share.
#ifndef KESTREL_BRIDGE_SCRIPT_THREAD_H
#define KESTREL_BRIDGE_SCRIPT_THREAD_H

#include <ark_runtime/jsvm.h>

#include <cstdint>

#include "bridge/handles.h"

// Host thread. Starts the script thread on first use and waits until its loop and
// queue are published; later calls return at once.
void ensureScriptThread();

// Script thread. Creates the VM and opens its scope when none exists; a new VM is then
// handed to the hook set below.
void acquireVm();

// What a layer above wants done with every new VM (watching its promise rejections).
// Set once, when the module loads.
using VmCreatedHook = void (*)(JSVM_VM vm);
void setVmCreatedHook(VmCreatedHook hook);

// Script thread. Closes the VM scope and destroys the VM; run when the last runtime closed.
void releaseVm();

// The script thread's turns for the VM's own task queue.
//
// The VM posts tasks of its own (a finished WebAssembly compile, GC and finalisation
// steps, the protocol messages of an open inspector) and expects the embedder to run
// them (OH_JSVM_PumpMessageLoop); a task posted from a background thread wakes nobody.
// So the script thread gives the VM a turn after each round of its own tasks, and then
// keeps giving it turns on a timer that backs off (kShortestPeriodMs at first, doubling
// up to kLongestPeriodMs) for kActiveWindowMs after the last activity: a turn that ran
// something counts as activity too. While any runtime has an inspector open the timer
// keeps going. Past the window, with no inspector, the timer stops: an idle script
// thread sleeps in its loop with nothing that wakes it.
inline constexpr uint64_t kActiveWindowMs = 1000;

// Script thread, once, after its loop exists: every later round of tasks gives the VM a
// turn and opens the window.
void jtStartVmPump();

// Script thread. The runtime's inspector was opened: the pump runs from now on.
void jtPumpWhileInspected(RuntimeId runtimeId);

// Script thread. The runtime's inspector was closed; the pump stops when no other
// runtime has one open and the window has passed. A runtime that is destroyed needs no
// call: the pump lets go of ids that no longer name a runtime at its next turn.
void jtStopPumpingFor(RuntimeId runtimeId);

// Script thread. Whether the runtime has its inspector open.
bool jtIsInspected(RuntimeId runtimeId);

#endif
