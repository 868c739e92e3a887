// "runJavaScript": fire and forget. The host side packs the arguments; the script
// thread compiles and runs the source in the runtime's environment.
#include <memory>
#include <string>

#include "bridge/async_task.h"
#include "bridge/callback_guard.h"
#include "bridge/globals.h"
#include "bridge/host_env.h"
#include "bridge/id_argument.h"
#include "bridge/log.h"
#include "bridge/runtime.h"
#include "bridge/scopes.h"
#include "napi_init.h"
#include "services/script_exception.h"
#include "values/napi_conversion.h"

namespace {

struct WorkData {
    // The environment that asked: only its own runtimes run the script.
    std::shared_ptr<HostEnv> caller;
    double runtimeId = 0;
    std::string sourceCode;
    std::string originName;
};

std::string generatedScriptName() {
    unsigned long number = scriptNameCounter.fetch_add(1) + 1;
    return "noname_" + std::to_string(number) + ".js";
}

// Script thread.
void runJavaScriptTask(WorkData* work) {
    Runtime* runtime = getLiveRuntime(runtimeIdFromDouble(work->runtimeId), work->caller.get(), "RunJavaScript");
    if (runtime == nullptr) {
        return;
    }
    JSVM_Env env = runtime->env;
    SafeJsvmHandleScope scope(env);
    JSVM_Value source = nullptr;
    JSVM_Script script = nullptr;
    JSVM_Value completion = nullptr;
    KESTREL_CALL(OH_JSVM_CreateStringUtf8(env, work->sourceCode.data(), work->sourceCode.size(), &source));
    JSVM_ScriptOrigin origin{nullptr, work->originName.c_str(), 0, 0};
    bool compiled =
        KESTREL_CALL(OH_JSVM_CompileScriptWithOrigin(env, source, nullptr, 0, true, nullptr, &origin, &script));
    bool ran = KESTREL_CALL(OH_JSVM_RunScript(env, script, &completion));
    if (!compiled || !ran) {
        // Left pending, the exception would make the next engine call in this
        // environment fail; the app developer sees why the script failed here.
        std::string text = takePendingException(env);
        if (!text.empty()) {
            KESTREL_LOG("JT:RunJavaScript %{public}s failed: %{public}s", work->originName.c_str(), text.c_str());
        }
    }
}

napi_value RunJavaScriptImpl(napi_env env, napi_callback_info info) {
    size_t argc = 3;
    napi_value args[3] = {nullptr, nullptr, nullptr};
    KESTREL_CALL(napi_get_cb_info(env, info, &argc, args, nullptr, nullptr));

    // Each argument's kind is tested before it is read, so no getter, Proxy trap or
    // toString of a wrong-kind argument runs.
    napi_valuetype idType = napi_undefined;
    if (args[0] == nullptr || !KESTREL_CALL(napi_typeof(env, args[0], &idType)) || idType != napi_number) {
        KESTREL_LOG("NT:RunJavaScript runtime id is not a number, script dropped");
        return nullptr;
    }
    unsigned long runtimeId = runtimeIdArgument(env, args[0], "RunJavaScript");
    if (runtimeId == 0) {
        return nullptr;
    }
    std::shared_ptr<HostEnv> caller = hostEnvOf(env);
    if (caller == nullptr) {
        return nullptr;
    }
    auto work = std::make_unique<WorkData>();
    work->caller = std::move(caller);
    work->runtimeId = static_cast<double>(runtimeId);
    if (!stringArgument(env, args[1], work->sourceCode)) {
        // Run all the same, as an empty script: it still takes its place in the order
        // of the runtime's work and its generated name.
        work->sourceCode.clear();
        KESTREL_LOG("NT:RunJavaScript source is not a string, running an empty script");
    }
    if (argc < 3) {
        work->originName = generatedScriptName();
    } else {
        if (!stringArgument(env, args[2], work->originName)) {
            work->originName = generatedScriptName();
            KESTREL_LOG("NT:RunJavaScript script name is not a string, running it as %{public}s",
                        work->originName.c_str());
        }
    }
    SendAsyncTask<WorkData>(jtTaskQueue, work.release(), runJavaScriptTask);
    return nullptr;
}

}  // namespace

napi_value RunJavaScript(napi_env env, napi_callback_info info) {
    return guardCallback("RunJavaScript", static_cast<napi_value>(nullptr),
                         [&] { return RunJavaScriptImpl(env, info); });
}
