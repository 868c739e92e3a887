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
#ifndef KESTREL_BRIDGE_VM_PUMP_H
#define KESTREL_BRIDGE_VM_PUMP_H

#include <cstdint>

inline constexpr uint64_t kActiveWindowMs = 1000;

// Script thread, once, after its loop exists: every later round of tasks gives the VM a
// turn and opens the window.
void jtStartVmPump();

// Script thread. The runtime's inspector was opened: the pump runs from now on.
void jtPumpWhileInspected(unsigned long runtimeId);

// Script thread. The runtime's inspector was closed; the pump stops when no other
// runtime has one open and the window has passed. A runtime that is destroyed needs no
// call: the pump lets go of ids that no longer name a runtime at its next turn.
void jtStopPumpingFor(unsigned long runtimeId);

#endif
