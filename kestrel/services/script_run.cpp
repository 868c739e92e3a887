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
    if (!KESTREL_CALL(OH_JSVM_CreateStringUtf8(env, source.data(), source.size(), &text))) {
        return false;
    }
    JSVM_ScriptOrigin origin{nullptr, scriptName.c_str(), 0, 0};
    // A syntax error, like an exception the script throws, is the script's own failure:
    // the caller reports it once, with its name and message.
    if (!KESTREL_SCRIPT_CALL(OH_JSVM_CompileScriptWithOrigin(env, text, nullptr, 0, true, nullptr, &origin, &script)) ||
        script == nullptr) {
        return false;
    }
    return KESTREL_SCRIPT_CALL(OH_JSVM_RunScript(env, script, completion));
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
