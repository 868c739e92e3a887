#include "calls/host_call.h"

#include <string>
#include <vector>

#include "bridge/callback_guard.h"
#include "bridge/cross_thread.h"
#include "bridge/globals.h"
#include "bridge/handles.h"
#include "bridge/host_env.h"
#include "bridge/runtime.h"
#include "bridge/scopes.h"
#include "calls/promise_bridge.h"
#include "common/log.h"
#include "values/jsvm_conversion.h"
#include "values/napi_conversion.h"
#include "values/plain_json_writer.h"

namespace {

// Host thread: the exception a failed host call threw (null when none was taken), as
// an Error for the script and a text for the log.
Error hostCallError(napi_env env, napi_value exception, std::string& logText) {
    Error error(kErrorCodeGeneral, kErrorMessageUnknown);
    logText = "napi_call_function failed";
    if (exception == nullptr) {
        return error;
    }
    readStringProperty(env, exception, "code", error.code);
    readStringProperty(env, exception, "message", error.message);
    // Each read may run a getter of the thrown value; one that throws is taken there.
    std::string stack;
    if (readStringProperty(env, exception, "stack", stack)) {
        logText += "\n" + stack;
    }
    return error;
}

// Any thread: whether the runtime of the registration was let go by its owner.
bool runtimeEnded(const HostFunctionRegistration& registration) {
    return (registration.life != nullptr && registration.life->ended()) ||
           registration.host->ending.load(std::memory_order_acquire);
}

// Host thread: runs the registered host function.
Variant hostCallTask(const std::shared_ptr<HostCallRequest>& work) {
    HostFunctionRegistration* registration = work->registration.get();
    napi_env env = registration->napiEnv;
    if (runtimeEnded(*registration)) {
        // Destroyed, or its environment is ending, after the script thread checked: the
        // call does not reach the app.
        // The app's own doing, not a failure: logged below error level.
        if (registration->life == nullptr || registration->life->firstRefusedCall()) {
            KESTREL_LOG_INFO("NT:JSVMCallFunction abort");
        }
        return Variant(Error(kErrorCodeCallbackInvalid, kErrorMessageCallbackInvalid));
    }
    if (registration->napiRef == nullptr) {
        // Registered with a value that is not an object: nothing to call.
        KESTREL_LOG("NT:JSVMCallFunction run failed: the registered value is not a function");
        return Variant(Error(kErrorCodeGeneral, kErrorMessageUnknown));
    }
    HostCallbackScope scope(env);
    registration->hostCall.store(HostCallState::Running, std::memory_order_release);

    napi_value function = nullptr;
    KESTREL_CALL(napi_get_reference_value(env, registration->napiRef, &function));
    std::vector<napi_value> args;
    args.reserve(work->args.size());
    for (unsigned long i = 0; i < work->args.size(); ++i) {
        Error refusal;
        napi_value arg = toNAPIValue(env, work->args[i], &refusal);
        if (arg == nullptr && refusal.code == kErrorCodeValueTooLarge) {
            // The app could not take an argument: the function is not called, and the
            // script's call throws, as for an argument past the limits.
            HostCallState running = HostCallState::Running;
            if (!registration->hostCall.compare_exchange_strong(running, HostCallState::Idle,
                                                                std::memory_order_acq_rel)) {
                KESTREL_LOG("NT:JSVMCallFunction abort");
                return Variant();
            }
            return Variant(Error(refusal.code, "argument " + std::to_string(i + 1) + ": " + refusal.message));
        }
        if (arg == nullptr) {
            KESTREL_CALL(napi_get_undefined(env, &arg));
        }
        args.push_back(arg);
    }
    // The script's `this` is not passed on; the host function sees undefined.
    napi_value receiver = nullptr;
    KESTREL_CALL(napi_get_undefined(env, &receiver));
    napi_value ret = nullptr;
    // A failing status is logged below, once it is known whether the environment ended
    // under the call (the app's doing) or the function threw.
    const napi_status status = napi_call_function(env, receiver, function, args.size(), args.data(), &ret);
    const char* const callText = "napi_call_function(env, receiver, function, args.size(), args.data(), &ret)";

    HostCallState running = HostCallState::Running;
    if (!registration->hostCall.compare_exchange_strong(running, HostCallState::Idle, std::memory_order_acq_rel)) {
        ::kestrel::checkStatus(status, callText, __FILE__, __LINE__);
        // Released while the call ran: its result goes nowhere, and its exception must
        // not stay pending in the host environment either.
        if (status == napi_pending_exception) {
            napi_value dropped = nullptr;
            KESTREL_CALL(napi_get_and_clear_last_exception(env, &dropped));
        }
        KESTREL_LOG("NT:JSVMCallFunction abort");
        return Variant();
    }
    if (status != napi_ok) {
        napi_value exception = nullptr;
        if (status == napi_pending_exception) {
            KESTREL_CALL(napi_get_and_clear_last_exception(env, &exception));
        }
        if (!HostEnv::runsScript(env)) {
            // The environment stopped running JavaScript under the call (a worker being
            // terminated), and its end takes the runtime along: the call ends as a
            // destroyed runtime's does, and that is no failure.
            KESTREL_LOG_INFO("%{public}d <- %{public}s at %{public}s:%{public}d", static_cast<int>(status), callText,
                             __FILE__, __LINE__);
            KESTREL_LOG_INFO("NT:JSVMCallFunction abort");
            return Variant();
        }
        ::kestrel::checkStatus(status, callText, __FILE__, __LINE__);
        std::string logText;
        Error error = hostCallError(env, exception, logText);
        KESTREL_LOG("NT:JSVMCallFunction run failed: %{public}s", logText.c_str());
        return Variant(error);
    }
    Variant result;
    if (detectHostPromise(*work, ret, result)) {
        return result;
    }
    // A result that cannot cross whole comes back as its Error, which the script's
    // call throws.
    Variant answer = fromNAPIValue(env, ret, work->runtimeId);
    if (!runtimeEnded(*registration)) {
        std::lock_guard<std::mutex> lock(work->mutex);
        work->answeredLive = true;
    }
    return answer;
}

void throwError(JSVM_Env env, const char* code, const char* message) {
    KESTREL_CALL(OH_JSVM_ThrowError(env, code, message));
}

// A call of a runtime its owner let go: refused with CALLBACK_INVALID, logged once per
// runtime.
void throwRefusedCall(JSVM_Env env, Runtime& runtime) {
    if (runtime.life->firstRefusedCall()) {
        KESTREL_LOG_INFO("JT:JSVMCallFunction abort: runtime destroyed, its calls throw from now on");
    }
    throwError(env, kErrorCodeCallbackInvalid, kErrorMessageCallbackInvalid);
}

}  // namespace

static JSVM_Value callHostFunctionImpl(JSVM_Env env, JSVM_CallbackInfo info) {
    SafeJsvmEscapableHandleScope scope(env);
    size_t argc = 0;
    void* data = nullptr;
    KESTREL_CALL(OH_JSVM_GetCbInfo(env, info, &argc, nullptr, nullptr, &data));
    std::vector<JSVM_Value> argv(argc);
    if (argc != 0) {
        KESTREL_CALL(OH_JSVM_GetCbInfo(env, info, &argc, argv.data(), nullptr, &data));
    }
    auto* binding = static_cast<HostFunctionBinding*>(data);
    if (binding == nullptr || binding->registration == nullptr || binding->registration->invalidated) {
        throwError(env, kErrorCodeCallbackInvalid, kErrorMessageCallbackInvalid);
        return nullptr;
    }
    auto work = std::make_shared<HostCallRequest>();
    work->registration = binding->registration;
    Runtime* runtime = getRuntime(work->registration->runtimeId);
    if (runtime == nullptr) {
        KESTREL_LOG("JSVMCallFunction get runtime failed");
        return nullptr;
    }
    if (runtime->life->ended()) {
        // destroy has returned, or the environment has ended: the script's calls reach
        // the app no more, and a loop over them ends unless the script catches.
        throwRefusedCall(env, *runtime);
        return nullptr;
    }
    work->runtimeId = runtime->id;
    // Arguments that cannot cross whole stop the call before it is made: the app
    // function never sees a part of a value.
    for (size_t i = 0; i < argv.size() && i < argc; ++i) {
        std::string text;
        Variant arg = writePlainJson(runtime, argv[i], text) ? Variant::jsonText(std::move(text))
                                                             : fromJSVMValue(runtime, argv[i]);
        if (arg.isError()) {
            const Error& error = arg.asError();
            const std::string message = "argument " + std::to_string(i + 1) + ": " + error.message;
            throwError(env, error.code.c_str(), message.c_str());
            return nullptr;
        }
        work->args.push(std::move(arg));
    }

    Variant result = SendSyncTask(&runtime->host->queue, work, hostCallTask, callTimedOut());
    bool isPromise = false;
    bool answeredLive = false;
    {
        std::lock_guard<std::mutex> lock(work->mutex);
        isPromise = work->isPromise;
        answeredLive = work->answeredLive;
        work->scriptDone = true;
    }
    if (jtTaskQueue.load(std::memory_order_acquire)->empty()) {
        runtime->scriptFunctions.cleanUp();
    }
    if (runtime->life->ended() && !result.isError() && !isPromise && !answeredLive) {
        // Let go while the call was on its way or running: whatever it answered (or the
        // empty answer of a call its ended environment dropped) does not count. An
        // answer given before the destroy stands. A host promise is bridged as before;
        // the runtime's end rejects its script promise.
        throwRefusedCall(env, *runtime);
        return nullptr;
    }
    if (result.isError()) {
        const Error& error = result.asError();
        throwError(env, error.code.c_str(), error.message.c_str());
        return nullptr;
    }
    if (isPromise) {
        return scope.escape(bridgeToScriptPromise(runtime, env, work));
    }
    Error refusal;
    JSVM_Value made = toJSVMValue(runtime, result, &refusal);
    if (made == nullptr && refusal.code == kErrorCodeValueTooLarge) {
        throwError(env, refusal.code.c_str(), refusal.message.c_str());
        return nullptr;
    }
    return scope.escape(made);
}

JSVM_Value callHostFunction(JSVM_Env env, JSVM_CallbackInfo info) {
    return guardCallback("JSVMCallFunction", static_cast<JSVM_Value>(nullptr),
                         [&] { return callHostFunctionImpl(env, info); });
}
