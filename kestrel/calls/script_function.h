// Script functions as host functions: the native side of the host function object that
// stands for a script function. Calling it queues the call on the script thread and
// returns undefined at once.
#ifndef KESTREL_CALLS_SCRIPT_FUNCTION_H
#define KESTREL_CALLS_SCRIPT_FUNCTION_H

#include <napi/native_api.h>

#include <memory>

#include "bridge/error.h"
#include "bridge/handles.h"
#include "values/containers.h"
#include "values/script_outcome.h"
#include "values/variant.h"

// A call of a script function, queued for the script thread. With a pending receiver
// (call) the outcome goes to the app's promise; without one it is dropped.
struct ScriptCallRequest {
    std::shared_ptr<ScriptFunctionHandle> handle;
    Array args;
    OutcomeReceiver receiver;
};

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

// Host thread: the script function a host value stands for (one this module made), or
// null for any other value.
std::shared_ptr<ScriptFunctionHandle> scriptFunctionOfHostValue(napi_env env, napi_value value);
// The same as the converters' script function finder, set when the module loads.
bool findScriptFunction(napi_env env, napi_value value, OpaqueFunction& out);

// Host thread: reads the arguments of a call of a script function of runtime target.
// False at the first one that cannot cross, with refusal's code and "argument <n>: ...".
bool readScriptCallArguments(napi_env env, const napi_value* args, size_t count, RuntimeId target, Array& out,
                             Error& refusal);

// Host thread: queues the call on the script thread.
void queueScriptCall(std::unique_ptr<ScriptCallRequest> work);

// Host thread.
napi_value callScriptFunction(napi_env env, napi_callback_info info);
void finalizeScriptFunctionWrapper(napi_env env, void* data, void* hint);

#endif
