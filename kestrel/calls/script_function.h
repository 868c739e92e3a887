// Script functions as host functions: the native side of the host function object that
// stands for a script function. Calling it queues the call on the script thread and
// returns undefined at once.
#ifndef KESTREL_CALLS_SCRIPT_FUNCTION_H
#define KESTREL_CALLS_SCRIPT_FUNCTION_H

#include <napi/native_api.h>

#include <memory>

#include "bridge/handles.h"
#include "values/variant.h"

// The callback data of one host function object. Owned by that object: its finalizer
// frees it, which releases the handle share.
struct ScriptFunctionWrapper {
    explicit ScriptFunctionWrapper(std::shared_ptr<ScriptFunctionHandle> handle) : handle(std::move(handle)) {}
    std::shared_ptr<ScriptFunctionHandle> handle;
    // Weak reference to the wrapper's own host function object.
    napi_ref ref = nullptr;
};

// Host thread. The host function standing for a script function, one per handle while it
// lives: made on first use, then found again. Undefined for a handle whose runtime went.
// Set as the converters' host function maker when the module loads.
napi_value hostFunctionFor(napi_env env, const OpaqueFunction& function);

// Host thread.
napi_value callScriptFunction(napi_env env, napi_callback_info info);
void finalizeScriptFunctionWrapper(napi_env env, void* data, void* hint);

#endif
