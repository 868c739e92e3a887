#include "services/script_run.h"

#include "bridge/globals.h"
#include "bridge/log.h"
#include "bridge/runtime.h"
#include "values/jsvm_exception.h"

std::string generatedScriptName() {
    unsigned long number = scriptNameCounter.fetch_add(1) + 1;
    return "noname_" + std::to_string(number) + ".js";
}

bool compileAndRun(JSVM_Env env, const std::string& source, const std::string& scriptName, JSVM_Value* completion) {
    JSVM_Value text = nullptr;
    JSVM_Script script = nullptr;
    *completion = nullptr;
    KESTREL_CALL(OH_JSVM_CreateStringUtf8(env, source.data(), source.size(), &text));
    JSVM_ScriptOrigin origin{nullptr, scriptName.c_str(), 0, 0};
    bool compiled =
        KESTREL_CALL(OH_JSVM_CompileScriptWithOrigin(env, text, nullptr, 0, true, nullptr, &origin, &script));
    const JSVM_Status status = OH_JSVM_RunScript(env, script, completion);
    // A script that throws fails as a script: the caller reports its exception (at
    // error level, or below it when its app destroyed the runtime). Any other status
    // is a failure of the call itself.
    if (status != JSVM_OK && status != JSVM_PENDING_EXCEPTION) {
        ::kestrel::checkStatus(status, "OH_JSVM_RunScript(env, script, completion)", __FILE__, __LINE__);
    }
    return status == JSVM_OK && compiled;
}

void logFailedRun(Runtime* runtime, const char* operation, const std::string& scriptName) {
    // Left pending, the exception would make the next engine call in this environment
    // fail; the app developer sees why the script failed here.
    std::string text = takePendingException(runtime->env);
    if (text.empty()) {
        return;
    }
    if (runtime->life->ended()) {
        KESTREL_LOG_INFO("JT:%{public}s %{public}s cut short: its app destroyed the runtime: %{public}s", operation,
                         scriptName.c_str(), text.c_str());
    } else {
        KESTREL_LOG("JT:%{public}s %{public}s failed: %{public}s", operation, scriptName.c_str(), text.c_str());
    }
}
