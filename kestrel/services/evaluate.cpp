// "evaluate": runJavaScript with an answer. The script runs as runJavaScript runs it (the
// same queue, order and naming); its outcome comes back through a promise: the
// completion value, the settlement of a promise it completed with, or its error.
#include <memory>
#include <string>

#include "bridge/cross_thread.h"
#include "bridge/globals.h"
#include "bridge/host_env.h"
#include "bridge/runtime.h"
#include "bridge/scopes.h"
#include "common/log.h"
#include "services/exported.h"
#include "services/script_run.h"
#include "values/host_arguments.h"
#include "values/script_outcome.h"

namespace {

// A run whose outcome the app waits for.
struct EvaluateRequest : RunRequest {
    // Answers RUNTIME_DESTROYED by itself when the request is dropped unrun.
    OutcomeReceiver receiver;
};

// Script thread.
void evaluateTask(EvaluateRequest* work) {
    Runtime* runtime = getLiveRuntime(work->runtimeId, work->caller.get(), "Evaluate");
    if (runtime == nullptr) {
        return;
    }
    SafeJsvmHandleScope scope(runtime->env);
    JSVM_Value completion = nullptr;
    bool ran = compileAndRun(runtime, work->sourceCode, work->scriptName, &completion);
    if (runtime->life->ended()) {
        // Its app destroyed the runtime while the script ran (its calls into the app
        // throw from then on): whatever it ended with came after that, and the receiver
        // answers RUNTIME_DESTROYED as the request goes.
        if (!ran) {
            logFailedRun(runtime, "Evaluate", work->scriptName);
        }
        return;
    }
    answerWithCompletion(runtime, work->receiver, ran, completion);
}

napi_value EvaluateImpl(HostArguments& arguments) {
    napi_env env = arguments.env;
    const RuntimeId runtimeId = arguments.runtimeId(0, "Evaluate");
    if (runtimeId == 0 || arguments.caller->runtimeLives.count(runtimeId) == 0) {
        return rejectedPromise(env, kErrorCodeRuntimeNotFound,
                               "evaluate: argument 1 names no runtime of this thread (created here, not destroyed)");
    }
    auto work = std::make_unique<EvaluateRequest>();
    if (!arguments.string(1, work->sourceCode)) {
        return rejectedPromise(env, kErrorCodeInvalidArgument, "evaluate: argument 2 (the source) is not a string");
    }
    if (arguments.count() < 3 || !arguments.string(2, work->scriptName)) {
        napi_valuetype type = napi_undefined;
        if (arguments.count() >= 3 &&
            (!KESTREL_CALL(napi_typeof(env, arguments[2], &type)) || type != napi_undefined)) {
            return rejectedPromise(env, kErrorCodeInvalidArgument,
                                   "evaluate: argument 3 (the script name) is not a string");
        }
        work->scriptName = generatedScriptName();
    }
    TaskQueue* scriptQueue = jtTaskQueue.load(std::memory_order_acquire);
    if (scriptQueue == nullptr) {
        return rejectedPromise(env, kErrorCodeRuntimeNotFound, "evaluate: no runtime exists");
    }
    work->caller = arguments.caller;
    work->runtimeId = runtimeId;
    napi_value promise = nullptr;
    work->receiver = OutcomeReceiver(arguments.caller, &promise);
    if (promise == nullptr) {
        return nullptr;
    }
    SendAsyncTask(scriptQueue, std::move(work), evaluateTask);
    return promise;
}

}  // namespace

napi_value Evaluate(napi_env env, napi_callback_info info) {
    return hostEntry("Evaluate", env, info, EvaluateImpl);
}
