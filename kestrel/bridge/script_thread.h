// The script thread: one thread with a libuv loop of its own that makes every JSVM-API
// call of the process, and the one VM that all runtimes share.
#ifndef KESTREL_BRIDGE_SCRIPT_THREAD_H
#define KESTREL_BRIDGE_SCRIPT_THREAD_H

// Host thread. Starts the script thread on first use and waits until its loop and
// queue are published; later calls return at once.
void ensureScriptThread();

// Script thread. Creates the VM and opens its scope when none exists.
void acquireVm();

// Script thread. Closes the VM scope and destroys the VM; run when the last runtime closed.
void releaseVm();

#endif
