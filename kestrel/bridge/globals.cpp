/*
 * Defines the bridge's process-wide state; the pointers stay null until the script thread has set
 * them up.
 */
#include "bridge/globals.h"

uv_loop_s* jtLoop = nullptr;
std::mutex jtLoopMtx;
std::condition_variable jtLoopCv;
std::atomic<TaskQueue*> jtTaskQueue{nullptr};
JSVM_VM vm = nullptr;
JSVM_VMScope vmScope = nullptr;
std::map<unsigned long, Runtime*> runtimes;

// Starts at 1, since create answers 0 when it refuses.
std::atomic<unsigned long> nextRuntimeId{1};
std::atomic<unsigned long> scriptNameCounter{0};
