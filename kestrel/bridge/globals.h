// The process-wide state of the bridge. Thread contract:
//  - napiEnv, ntLoop, ntTaskQueue: written by Init on the host thread before the script
//    thread exists; read by both threads afterwards.
//  - jtLoop, jtTaskQueue: published once by the script thread under jtLoopMtx; the host
//    thread reads them after it has waited for them under the same mutex.
//  - vm, vmScope, runtimes: script thread only.
#ifndef KESTREL_BRIDGE_GLOBALS_H
#define KESTREL_BRIDGE_GLOBALS_H

#include <ark_runtime/jsvm.h>
#include <napi/native_api.h>
#include <uv.h>

#include <condition_variable>
#include <map>
#include <mutex>

#define KESTREL_EXPORT __attribute__((visibility("default")))

class TaskQueue;
struct Runtime;

extern "C++" {
KESTREL_EXPORT extern napi_env napiEnv;
KESTREL_EXPORT extern uv_loop_s* ntLoop;
KESTREL_EXPORT extern TaskQueue* ntTaskQueue;
KESTREL_EXPORT extern uv_loop_s* jtLoop;
KESTREL_EXPORT extern std::mutex jtLoopMtx;
KESTREL_EXPORT extern std::condition_variable jtLoopCv;
KESTREL_EXPORT extern TaskQueue* jtTaskQueue;
KESTREL_EXPORT extern JSVM_VM vm;
KESTREL_EXPORT extern JSVM_VMScope vmScope;
KESTREL_EXPORT extern std::map<unsigned long, Runtime*> runtimes;
}

// Host thread only: the next runtime id (first 1) and the count of generated script names.
extern unsigned long nextRuntimeId;
extern unsigned long scriptNameCounter;

#endif
