// The end of the process, as the script thread meets it.
//
// An app may end its process (exit(), on any thread) while the script thread is at
// work: running a script, collecting garbage, tearing a runtime down. exit() then runs
// the exit handlers and destroys static objects, and what the engine's library keeps
// may go with them. So once the script thread runs, an exit handler stops it first: the
// thread finishes the task it is in and those queued before the end, then parks for
// good between two tasks, outside the engine and holding no lock of the bridge. The
// exit waits for that at most kParkDeadline, so a script that never returns cannot hold
// the process: past the deadline the exit goes on, and the thread parks before its next
// task if it ever gets there. Until then it touches only what the bridge never destroys
// (bridge/globals.h).
#ifndef KESTREL_BRIDGE_PROCESS_END_H
#define KESTREL_BRIDGE_PROCESS_END_H

#include <chrono>

inline constexpr std::chrono::milliseconds kParkDeadline{1000};

// Script thread, once, before its first task.
void jtMarkScriptThread();

// Host thread, once, right after the script thread has started: registers the exit
// handler (atexit), which runs before the destructors of everything made before it.
void watchProcessEnd();

// Script thread, before each of its tasks: parks for good once the process is ending
// and the exit has stopped waiting.
void jtParkIfOverdue();

#endif
