// "runJavaScript": fire and forget. The host side packs the arguments; the script
// thread compiles and runs the source in the runtime's environment.
#include <memory>
#include <string>

#include "bridge/callback_guard.h"
#include "bridge/cross_thread.h"
#include "bridge/globals.h"
#include "bridge/host_env.h"
#include "bridge/runtime.h"
#include "bridge/scopes.h"
#include "common/log.h"
#include "services/exported.h"
#include "services/script_run.h"
#include "values/host_arguments.h"
#include "values/napi_conversion.h"

namespace {

// Script thread.
void runJavaScriptTask(RunRequest* work) {
    Runtime* runtime = getLiveRuntime(work->runtimeId, work->caller.get(), "RunJavaScript");
    if (runtime == nullptr) {
        return;
    }
    SafeJsvmHandleScope scope(runtime->env);
    JSVM_Value completion = nullptr;
    if (!compileAndRun(runtime, work->sourceCode, work->scriptName, &completion)) {
        logFailedRun(runtime, "RunJavaScript", work->scriptName);
    }
}

napi_value RunJavaScriptImpl(HostArguments& arguments) {
    const RuntimeId runtimeId = arguments.runtimeId(0, "RunJavaScript", ", script dropped");
    if (runtimeId == 0) {
        return nullptr;
    }
    auto work = std::make_unique<RunRequest>();
    work->caller = std::move(arguments.caller);
    work->runtimeId = runtimeId;
    if (!arguments.string(1, work->sourceCode)) {
        // Run all the same, as an empty script: it still takes its place in the order
        // of the runtime's work and its generated name.
        work->sourceCode.clear();
        KESTREL_LOG("NT:RunJavaScript source is not a string, running an empty script");
    }
    if (arguments.count() < 3) {
        work->scriptName = generatedScriptName();
    } else {
        if (!arguments.string(2, work->scriptName)) {
            work->scriptName = generatedScriptName();
            KESTREL_LOG("NT:RunJavaScript script name is not a string, running it as %{public}s",
                        work->scriptName.c_str());
        }
    }
    SendAsyncTask(jtTaskQueue, std::move(work), runJavaScriptTask);
    return nullptr;
}

}  // namespace

napi_value RunJavaScript(napi_env env, napi_callback_info info) {
    return hostEntry("RunJavaScript", env, info, RunJavaScriptImpl);
}
