// JSVMFunctionContext: a script function handed to the host. It keeps the function
// alive through a strong engine reference and remembers its runtime. Shared by the
// runtime's cache, Variants, host function wrappers and queued calls; the share counts
// are atomic, the fields follow the thread rules noted on each.
#ifndef KESTREL_CALLS_JSVM_FUNCTION_CONTEXT_H
#define KESTREL_CALLS_JSVM_FUNCTION_CONTEXT_H

#include <ark_runtime/jsvm.h>
#include <napi/native_api.h>

#include <atomic>

struct JSVMFunctionContext {
    // Set at creation, never changed.
    unsigned long runtimeId = 0;
    JSVM_Env jsvmEnv = nullptr;
    // Script thread only. Deleted exactly once, by the cache; never when the record goes.
    JSVM_Ref jsvmRef = nullptr;
    // Host thread only: weak reference to the host function standing for this one.
    napi_ref napiRef = nullptr;
    // Set (release) on the script thread when the runtime goes; read (acquire) anywhere.
    std::atomic<bool> invalidated{false};
};

#endif
