// "call": a call of a script function the app received, with an answer. The arguments
// are read and refused as a plain call of the function reads them; the outcome comes
// back through a promise, as evaluate's does.
#include <algorithm>
#include <memory>
#include <vector>

#include "bridge/callback_guard.h"
#include "bridge/host_env.h"
#include "calls/call_promise.h"
#include "calls/script_function.h"
#include "common/log.h"
#include "values/script_outcome.h"

namespace {

napi_value callImpl(napi_env env, napi_callback_info info) {
    size_t argc = 0;
    KESTREL_CALL(napi_get_cb_info(env, info, &argc, nullptr, nullptr, nullptr));
    std::vector<napi_value> args(argc);
    if (argc != 0) {
        KESTREL_CALL(napi_get_cb_info(env, info, &argc, args.data(), nullptr, nullptr));
    }
    argc = std::min(argc, args.size());
    std::shared_ptr<HostEnv> host = HostEnv::of(env);
    if (host == nullptr) {
        return nullptr;
    }
    std::shared_ptr<ScriptFunctionHandle> handle = argc >= 1 ? scriptFunctionOfHostValue(env, args[0]) : nullptr;
    if (handle == nullptr) {
        return rejectedPromise(env, kErrorCodeInvalidArgument,
                               "call: argument 1 is not a script function the app received");
    }
    if (handle->invalidated.load(std::memory_order_acquire)) {
        return rejectedPromise(env, kErrorCodeRuntimeDestroyed, kErrorMessageRuntimeEnded);
    }
    auto work = std::make_unique<ScriptCallRequest>();
    Error refusal;
    if (!readScriptCallArguments(env, args.data() + 1, argc - 1, handle->runtimeId, work->args, refusal)) {
        return rejectedPromise(env, refusal.code.c_str(), refusal.message);
    }
    work->handle = std::move(handle);
    napi_value promise = nullptr;
    work->receiver = OutcomeReceiver(host, &promise);
    if (promise == nullptr) {
        return nullptr;
    }
    queueScriptCall(std::move(work));
    return promise;
}

}  // namespace

napi_value Call(napi_env env, napi_callback_info info) {
    return guardCallback("Call", static_cast<napi_value>(nullptr), [&] { return callImpl(env, info); });
}
