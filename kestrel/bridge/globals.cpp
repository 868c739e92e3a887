#include "bridge/globals.h"

napi_env napiEnv = nullptr;
uv_loop_s* ntLoop = nullptr;
TaskQueue* ntTaskQueue = nullptr;
uv_loop_s* jtLoop = nullptr;
std::mutex jtLoopMtx;
std::condition_variable jtLoopCv;
TaskQueue* jtTaskQueue = nullptr;
JSVM_VM vm = nullptr;
JSVM_VMScope vmScope = nullptr;
std::map<unsigned long, Runtime*> runtimes;

unsigned long nextRuntimeId = 1;
unsigned long scriptNameCounter = 0;
