#include "calls/script_function.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/callback_guard.h"
#include "bridge/cross_thread.h"
#include "bridge/globals.h"
#include "bridge/log.h"
#include "bridge/runtime.h"
#include "bridge/scopes.h"
#include "bridge/script_function_cache.h"
#include "values/jsvm_conversion.h"
#include "values/jsvm_exception.h"
#include "values/napi_conversion.h"

namespace {

struct ScriptCallRequest {
    std::shared_ptr<ScriptFunctionHandle> handle;
    Array args;
};

napi_value undefinedValue(napi_env env) {
    napi_value res = nullptr;
    KESTREL_CALL(napi_get_undefined(env, &res));
    return res;
}

unsigned long address(const void* p) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

// Script thread: the call itself. Its result is dropped; a failure is only logged.
void callScriptFunctionTask(ScriptCallRequest* work) {
    ScriptFunctionHandle* handle = work->handle.get();
    if (handle->invalidated.load(std::memory_order_acquire)) {
        KESTREL_LOG("JT:NAPICallback context invalidated, skip: ctx: 0x%{public}016lx", address(handle));
        return;
    }
    Runtime* runtime = getRuntime(handle->runtimeId);
    if (runtime == nullptr) {
        KESTREL_LOG("JT:NAPICallback get runtime failed: ctx: 0x%{public}016lx", address(handle));
        return;
    }
    if (runtime->life->ended()) {
        // Destroyed, or its environment ended, after the call was queued.
        if (runtime->life->firstDroppedWork()) {
            KESTREL_LOG("JT:NAPICallback runtime was destroyed, queued work dropped");
        }
        return;
    }
    JSVM_Env env = runtime->env;
    bool closeAfterCall = false;
    {
        SafeJsvmHandleScope scope(env);
        JSVM_Value callback = nullptr;
        if (!KESTREL_CALL(OH_JSVM_GetReferenceValue(env, handle->jsvmRef, &callback)) || callback == nullptr) {
            KESTREL_LOG("JT:NAPICallback get callback ref failed");
            return;
        }
        JSVM_Value global = nullptr;
        KESTREL_CALL(OH_JSVM_GetGlobal(env, &global));
        runtime->scriptCall = RuntimeCallState::InCall;
        std::vector<JSVM_Value> args;
        args.reserve(work->args.size());
        bool refused = false;
        for (unsigned long i = 0; i < work->args.size(); ++i) {
            Error refusal;
            JSVM_Value arg = toJSVMValue(runtime, work->args[i], &refusal);
            if (arg == nullptr && refusal.code == kErrorCodeValueTooLarge) {
                // The app's call returned long ago: the script function is not called
                // without its argument, and the log tells why.
                KESTREL_LOG("JT:NAPICallback argument %{public}lu not made, function not called: %{public}s", i + 1,
                            refusal.message.c_str());
                refused = true;
                break;
            }
            if (arg == nullptr) {
                KESTREL_CALL(OH_JSVM_GetUndefined(env, &arg));
            }
            args.push_back(arg);
        }
        JSVM_Status status = JSVM_OK;
        if (!refused) {
            KESTREL_CALL(status = OH_JSVM_CallFunction(env, global, callback, args.size(), args.data(), nullptr));
        }
        if (runtime->scriptCall == RuntimeCallState::CloseDeferred) {
            closeAfterCall = true;
            // The runtime goes right after this call: its exception goes with it.
            takeScriptException(env);
        } else {
            if (status != JSVM_OK) {
                std::string text = "OH_JSVM_CallFunction failed";
                if (status == JSVM_PENDING_EXCEPTION) {
                    text += " " + takePendingException(env);
                }
                KESTREL_LOG("JT:NAPICallback run failed: %{public}s", text.c_str());
            }
            runtime->scriptCall = RuntimeCallState::Idle;
        }
    }
    if (closeAfterCall) {
        closeRuntime(runtime->id);
    }
}

}  // namespace

static napi_value callScriptFunctionImpl(napi_env env, napi_callback_info info) {
    size_t argc = 0;
    void* data = nullptr;
    KESTREL_CALL(napi_get_cb_info(env, info, &argc, nullptr, nullptr, &data));
    std::vector<napi_value> args(argc);
    if (argc != 0) {
        KESTREL_CALL(napi_get_cb_info(env, info, &argc, args.data(), nullptr, &data));
    }
    auto* wrapper = static_cast<ScriptFunctionWrapper*>(data);
    if (wrapper == nullptr || wrapper->handle == nullptr) {
        KESTREL_LOG_BARE("NAPICallback failed missing function context");
        return nullptr;
    }
    std::shared_ptr<ScriptFunctionHandle> handle = wrapper->handle;
    if (handle->jsvmEnv == nullptr || handle->invalidated.load(std::memory_order_acquire)) {
        KESTREL_LOG_BARE("NAPICallback failed runtime is destroyed");
        return nullptr;
    }
    auto work = std::make_unique<ScriptCallRequest>();
    work->handle = std::move(handle);
    // The arguments are read here, during the app's call: ones that cannot cross whole
    // stop the call before it is queued, and the app's call throws why, as postMessage
    // throws for a value it cannot clone.
    for (size_t i = 0; i < args.size() && i < argc; ++i) {
        Variant arg = fromNAPIValue(env, args[i]);
        if (arg.isError()) {
            const Error& error = arg.asError();
            const std::string message = "argument " + std::to_string(i + 1) + ": " + error.message;
            KESTREL_CALL(napi_throw_error(env, error.code.c_str(), message.c_str()));
            return nullptr;
        }
        work->args.push(std::move(arg));
    }
    SendAsyncTask(jtTaskQueue, std::move(work), callScriptFunctionTask);
    return nullptr;
}

napi_value callScriptFunction(napi_env env, napi_callback_info info) {
    return guardCallback("NAPICallback", static_cast<napi_value>(nullptr),
                         [&] { return callScriptFunctionImpl(env, info); });
}

void finalizeScriptFunctionWrapper(napi_env env, void* /*data*/, void* hint) {
    auto* wrapper = static_cast<ScriptFunctionWrapper*>(hint);
    if (wrapper == nullptr) {
        KESTREL_LOG("NT:NAPIFinalizerCallback wrapper is null");
        return;
    }
    if (wrapper->handle != nullptr && wrapper->handle->napiRef == wrapper->ref) {
        wrapper->handle->napiRef = nullptr;
    }
    if (wrapper->ref != nullptr) {
        KESTREL_CALL(napi_delete_reference(env, wrapper->ref));
    }
    delete wrapper;
    // The host function held a share of the handle; the cache may now be its last
    // holder, and the script thread may be too busy to come to an idle moment soon.
    requestScriptFunctionPrune();
}

napi_value hostFunctionFor(napi_env env, const OpaqueFunction& function) {
    std::shared_ptr<ScriptFunctionHandle> handle = scriptFunctionOf(function);
    if (handle == nullptr || handle->invalidated.load(std::memory_order_acquire)) {
        KESTREL_LOG(". toNAPIValue: JFunc invalidated");
        return undefinedValue(env);
    }
    napi_value res = nullptr;
    if (handle->napiRef != nullptr) {
        napi_valuetype type = napi_null;
        if (KESTREL_CALL(napi_get_reference_value(env, handle->napiRef, &res)) && res != nullptr &&
            KESTREL_CALL(napi_typeof(env, res, &type)) && type != napi_null) {
            return res;
        }
        // The earlier function was collected; its finalizer owns the old reference.
        handle->napiRef = nullptr;
        res = nullptr;
    }
    auto* wrapper = new ScriptFunctionWrapper(handle);
    if (!KESTREL_CALL(napi_create_function(env, nullptr, 0, callScriptFunction, wrapper, &res))) {
        delete wrapper;
        return nullptr;
    }
    if (!KESTREL_CALL(napi_add_finalizer(env, res, wrapper, finalizeScriptFunctionWrapper, wrapper, nullptr))) {
        delete wrapper;
        return undefinedValue(env);
    }
    if (KESTREL_CALL(napi_create_reference(env, res, 0, &wrapper->ref))) {
        handle->napiRef = wrapper->ref;
    }
    return res;
}
