// The script thread's turns for the VM's own task queue while the thread is idle.
//
// Protocol messages of an open inspector reach the engine on a thread of its own and
// wait there until the script thread gives the VM a turn (OH_JSVM_PumpMessageLoop).
// Script-thread tasks enter the engine anyway; an idle thread does not, so while any
// runtime has an inspector open a timer on the script thread's loop pumps the VM.
// With no inspector open there is no timer: an idle script thread sleeps in its loop
// with nothing that wakes it.
#ifndef KESTREL_BRIDGE_VM_PUMP_H
#define KESTREL_BRIDGE_VM_PUMP_H

// Script thread. The runtime's inspector was opened: the pump runs from now on.
void jtPumpWhileInspected(unsigned long runtimeId);

// Script thread. The runtime's inspector was closed; the pump stops when no other
// runtime has one open. A runtime that is destroyed needs no call: the pump lets go
// of ids that no longer name a runtime at its next turn.
void jtStopPumpingFor(unsigned long runtimeId);

#endif
