#include "services/script_run.h"

#include "bridge/globals.h"
#include "bridge/runtime.h"
#include "common/log.h"
#include "common/log_text.h"
#include "services/script_globals.h"
#include "services/script_output.h"
#include "values/jsvm_exception.h"

std::string generatedScriptName() {
    unsigned long number = scriptNameCounter.fetch_add(1) + 1;
    return "noname_" + std::to_string(number) + ".js";
}

bool compileAndRun(Runtime* runtime, const std::string& source, const std::string& scriptName, JSVM_Value* completion) {
    JSVM_Env env = runtime->env;
    JSVM_Value text = nullptr;
    JSVM_Script script = nullptr;
    *completion = nullptr;
    KESTREL_CALL(OH_JSVM_CreateStringUtf8(env, source.data(), source.size(), &text));
    JSVM_ScriptOrigin origin{nullptr, scriptName.c_str(), 0, 0};
    bool compiled =
        KESTREL_CALL(OH_JSVM_CompileScriptWithOrigin(env, text, nullptr, 0, true, nullptr, &origin, &script));
    const JSVM_Status status = OH_JSVM_RunScript(env, script, completion);
    if (status == JSVM_PENDING_EXCEPTION && runtime->life->ended()) {
        // Cut short because its app destroyed the runtime: the app's doing, not a
        // failure, so below error level.
        KESTREL_LOG_INFO("%{public}d <- %{public}s at %{public}s:%{public}d", static_cast<int>(status),
                         "OH_JSVM_RunScript(env, script, completion)", __FILE__, __LINE__);
    } else {
        ::kestrel::checkStatus(status, "OH_JSVM_RunScript(env, script, completion)", __FILE__, __LINE__);
    }
    return status == JSVM_OK && compiled;
}

void logFailedRun(Runtime* runtime, const char* operation, const std::string& scriptName) {
    // Left pending, the exception would make the next engine call in this environment
    // fail; the app developer sees why the script failed here.
    JSVM_Value exception = nullptr;
    if (!takeThrownValue(runtime->env, &exception)) {
        return;
    }
    ScriptGlobals* globals = scriptGlobalsOf(runtime->env);
    if (runtime->life->ended() || globals == nullptr) {
        KESTREL_LOG_INFO("JT:%{public}s %{public}s cut short: its app destroyed the runtime: %{public}s", operation,
                         kestrel::oneLine(scriptName).c_str(), exceptionReport(runtime->env, exception).c_str());
    } else {
        reportScriptError(*globals, ScriptErrorSource::RunJavaScript,
                          std::string(operation) + " " + scriptName + " failed", exception);
    }
}
