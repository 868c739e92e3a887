// What the embedder tells the VM about memory it holds for the VM's objects.
#include "jsvm_internal.h"

using namespace jsvm;

// V8 counts the change against its external memory and starts a full collection sooner
// once that grows; the result is the new total.
JSVM_Status OH_JSVM_AdjustExternalMemory(JSVM_Env jsvmEnv, int64_t changeInBytes, int64_t* result) {
    JSVM_CHECK_ARG(jsvmEnv);
    JSVM_CHECK_ARG(result);
    Env* env = ToEnv(jsvmEnv);
    v8::Isolate::Scope isolateScope(env->vm->isolate);
    *result = env->vm->isolate->AdjustAmountOfExternalAllocatedMemory(changeInBytes);
    return JSVM_OK;
}
