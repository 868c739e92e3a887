// How many runtimes the process holds at once. Every runtime costs the shared VM heap of
// its own (about 140 KB of engine heap before any script runs), and a VM that reaches its
// heap limit ends the whole app, so create refuses a runtime beyond kMaxRuntimes instead.
//
// The count covers runtimes from the moment create hands out their id until the script
// thread has closed them: create takes a place at once, without waiting for the script
// thread, and the script thread gives it back after each destruction.
#ifndef KESTREL_BRIDGE_RUNTIME_LIMIT_H
#define KESTREL_BRIDGE_RUNTIME_LIMIT_H

inline constexpr unsigned long kMaxRuntimes = 2048;

// Any host thread: takes a place for a new runtime; false when every place is taken.
bool reserveRuntimePlace();

// Script thread: a runtime has closed; its place is free again.
void releaseRuntimePlace();

// Any thread: the places taken now.
unsigned long runtimePlacesTaken();

#endif
