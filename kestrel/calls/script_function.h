// Script functions as host functions: the native side of the host function object that
// stands for a script function. Calling it queues the call on the script thread and
// returns undefined at once.
#ifndef KESTREL_CALLS_SCRIPT_FUNCTION_H
#define KESTREL_CALLS_SCRIPT_FUNCTION_H

#include <napi/native_api.h>

#include <memory>

#include "calls/jsvm_function_context.h"

// The callback data of one host function object. Owned by that object: its finalizer
// frees it, which releases the context share.
struct NAPIFunctionWrapper {
    explicit NAPIFunctionWrapper(std::shared_ptr<JSVMFunctionContext> context) : context(std::move(context)) {}
    std::shared_ptr<JSVMFunctionContext> context;
    // Weak reference to the wrapper's own host function object.
    napi_ref ref = nullptr;
};

// Host thread.
napi_value NAPICallback(napi_env env, napi_callback_info info);
void NAPIFinalizerCallback(napi_env env, void* data, void* hint);

#endif
