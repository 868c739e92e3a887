#include "calls/script_function.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/callback_guard.h"
#include "bridge/cross_thread.h"
#include "bridge/globals.h"
#include "bridge/host_env.h"
#include "bridge/runtime.h"
#include "bridge/scopes.h"
#include "bridge/script_function_cache.h"
#include "common/log.h"
#include "values/jsvm_conversion.h"
#include "values/jsvm_exception.h"
#include "values/napi_conversion.h"

namespace {

napi_value undefinedValue(napi_env env) {
    napi_value res = nullptr;
    KESTREL_CALL(napi_get_undefined(env, &res));
    return res;
}

// Host thread: enters function in its environment's table, so that the function handed
// back is known for the script function it stands for. The entry goes with the
// function: the wrapper it names lives exactly as long.
void rememberHostFunction(napi_env env, napi_value function, ScriptFunctionWrapper* wrapper) {
    std::shared_ptr<HostEnv> host = HostEnv::of(env);
    napi_value table = nullptr;
    napi_value set = nullptr;
    napi_value entry[2] = {function, nullptr};
    napi_value ignored = nullptr;
    if (host != nullptr && host->scriptFunctionTable != nullptr &&
        KESTREL_CALL(napi_get_reference_value(env, host->scriptFunctionTable, &table)) &&
        KESTREL_CALL(napi_get_reference_value(env, host->scriptFunctionTableSet, &set)) &&
        KESTREL_CALL(napi_create_external(env, wrapper, nullptr, nullptr, &entry[1]))) {
        KESTREL_CALL(napi_call_function(env, table, set, 2, entry, &ignored));
    }
}

unsigned long address(const void* p) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

// Script thread: the call itself. Without a receiver its result is dropped and a failure
// only logged; with one, the outcome goes to the app's promise (a request dropped here
// answers RUNTIME_DESTROYED as its receiver goes).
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
            KESTREL_LOG_INFO("JT:NAPICallback runtime was destroyed, queued work dropped");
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
        Error argumentRefusal;
        for (unsigned long i = 0; i < work->args.size(); ++i) {
            Error refusal;
            JSVM_Value arg = toJSVMValue(runtime, work->args[i], &refusal);
            if (arg == nullptr && refusal.code == kErrorCodeValueTooLarge) {
                // The app's call returned long ago: the script function is not called
                // without its argument, and the log tells why.
                KESTREL_LOG("JT:NAPICallback argument %{public}lu not made, function not called: %{public}s", i + 1,
                            refusal.message.c_str());
                refused = true;
                argumentRefusal = Error(refusal.code, "argument " + std::to_string(i + 1) + ": " + refusal.message);
                break;
            }
            if (arg == nullptr) {
                KESTREL_CALL(OH_JSVM_GetUndefined(env, &arg));
            }
            args.push_back(arg);
        }
        JSVM_Status status = JSVM_OK;
        JSVM_Value result = nullptr;
        if (!refused) {
            status = OH_JSVM_CallFunction(env, global, callback, args.size(), args.data(), &result);
            // With a receiver, what the function threw goes to the app's promise: not an
            // error of the library's.
            const char* callText = "OH_JSVM_CallFunction(env, global, callback, args.size(), args.data(), &result)";
            if (work->receiver.pending()) {
                ::kestrel::checkScriptStatus(status, callText, __FILE__, __LINE__);
            } else {
                ::kestrel::checkStatus(status, callText, __FILE__, __LINE__);
            }
        }
        if (runtime->scriptCall == RuntimeCallState::CloseDeferred) {
            closeAfterCall = true;
            // The runtime goes right after this call: its exception goes with it.
            takeScriptException(env);
        } else if (refused && work->receiver.pending()) {
            // call()'s promise learns why its function was not called.
            work->receiver.answer(ScriptOutcome::failed(argumentRefusal));
            runtime->scriptCall = RuntimeCallState::Idle;
        } else if (work->receiver.pending() && !runtime->life->ended()) {
            answerWithCompletion(runtime, work->receiver, status == JSVM_OK, result);
            runtime->scriptCall = RuntimeCallState::Idle;
        } else {
            if (status != JSVM_OK && runtime->life->ended()) {
                // Cut short by its app's destroy, on purpose: not a failure of the script.
                std::string text = takePendingException(env);
                KESTREL_LOG_INFO("JT:NAPICallback cut short: its app destroyed the runtime: %{public}s", text.c_str());
            } else if (status != JSVM_OK) {
                std::string text = "OH_JSVM_CallFunction failed";
                if (status == JSVM_PENDING_EXCEPTION) {
                    text += " " + takePendingException(env);
                }
                KESTREL_LOG("JT:NAPICallback run failed in runtime %{public}lu: %{public}s", runtime->id, text.c_str());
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
    // The arguments are read here, during the app's call: ones that cannot cross whole
    // stop the call before it is queued, and the app's call throws why, as postMessage
    // throws for a value it cannot clone.
    Error refusal;
    if (!readScriptCallArguments(env, args.data(), std::min(args.size(), argc), handle->runtimeId, work->args,
                                 refusal)) {
        KESTREL_CALL(napi_throw_error(env, refusal.code.c_str(), refusal.message.c_str()));
        return nullptr;
    }
    work->handle = std::move(handle);
    queueScriptCall(std::move(work));
    return nullptr;
}

bool readScriptCallArguments(napi_env env, const napi_value* args, size_t count, RuntimeId target, Array& out,
                             Error& refusal) {
    for (size_t i = 0; i < count; ++i) {
        Variant arg = fromNAPIValue(env, args[i], target);
        if (arg.isError()) {
            const Error& error = arg.asError();
            refusal = Error(error.code, "argument " + std::to_string(i + 1) + ": " + error.message);
            return false;
        }
        out.push(std::move(arg));
    }
    return true;
}

void queueScriptCall(std::unique_ptr<ScriptCallRequest> work) {
    SendAsyncTask(jtTaskQueue, std::move(work), callScriptFunctionTask);
}

std::shared_ptr<ScriptFunctionHandle> scriptFunctionOfHostValue(napi_env env, napi_value value) {
    std::shared_ptr<HostEnv> host = HostEnv::of(env);
    napi_value table = nullptr;
    napi_value get = nullptr;
    napi_value found = nullptr;
    napi_valuetype type = napi_undefined;
    void* data = nullptr;
    if (host == nullptr || host->scriptFunctionTable == nullptr ||
        !KESTREL_CALL(napi_get_reference_value(env, host->scriptFunctionTable, &table)) ||
        !KESTREL_CALL(napi_get_reference_value(env, host->scriptFunctionTableGet, &get)) ||
        !KESTREL_CALL(napi_call_function(env, table, get, 1, &value, &found)) ||
        !KESTREL_CALL(napi_typeof(env, found, &type)) || type != napi_external ||
        !KESTREL_CALL(napi_get_value_external(env, found, &data)) || data == nullptr) {
        return nullptr;
    }
    return static_cast<ScriptFunctionWrapper*>(data)->handle;
}

bool findScriptFunction(napi_env env, napi_value value, OpaqueFunction& out) {
    std::shared_ptr<ScriptFunctionHandle> handle = scriptFunctionOfHostValue(env, value);
    if (handle == nullptr) {
        return false;
    }
    out = std::move(handle);
    return true;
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
    rememberHostFunction(env, res, wrapper);
    return res;
}
