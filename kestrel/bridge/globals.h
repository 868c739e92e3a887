// The process-wide state of the bridge, shared by every host environment (each
// environment's own state is its HostEnv). Thread contract:
//  - jtLoop: published once by the script thread under jtLoopMtx; host threads read it
//    under the same mutex.
//  - jtTaskQueue: published (release) by the script thread before it signals jtLoopCv;
//    any thread reads it (acquire) and may post to it once it is set.
//  - vm, vmScope, runtimes: script thread only.
// None of them is ever destroyed: the script thread may still be at work when the
// process ends, and exit() runs the destructors of static objects on the thread that
// called it. jtLoopMtx, jtLoopCv and runtimes are therefore references to objects made
// once, when the library loads, and never freed (bridge/script_thread.cpp); the others
// have no destructor.
#ifndef KESTREL_BRIDGE_GLOBALS_H
#define KESTREL_BRIDGE_GLOBALS_H

#include <ark_runtime/jsvm.h>
#include <uv.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "bridge/handles.h"
#include "common/export.h"

class TaskQueue;
struct Runtime;

extern "C++" {
KESTREL_EXPORT extern uv_loop_s* jtLoop;
KESTREL_EXPORT extern std::mutex& jtLoopMtx;
KESTREL_EXPORT extern std::condition_variable& jtLoopCv;
KESTREL_EXPORT extern std::atomic<TaskQueue*> jtTaskQueue;
KESTREL_EXPORT extern JSVM_VM vm;
KESTREL_EXPORT extern JSVM_VMScope vmScope;
KESTREL_EXPORT extern std::map<RuntimeId, Runtime*>& runtimes;
}

// Any host thread: the next runtime id (first 1; ids are never reused, whichever
// environment creates them) and the count of generated script names.
extern std::atomic<RuntimeId> nextRuntimeId;
extern std::atomic<unsigned long> scriptNameCounter;

#endif
