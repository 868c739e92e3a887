// Running one script in a runtime, shared by runJavaScript and evaluate: their request,
// the name a script gets when the app gives none, and the compile-and-run step itself.
#ifndef KESTREL_SERVICES_SCRIPT_RUN_H
#define KESTREL_SERVICES_SCRIPT_RUN_H

#include <ark_runtime/jsvm.h>

#include <memory>
#include <string>

#include "bridge/handles.h"

class HostEnv;
struct Runtime;

// What the host thread hands the script thread to run one script.
struct RunRequest {
    // The environment that asked: only its own runtimes run the script.
    std::shared_ptr<HostEnv> caller;
    RuntimeId runtimeId = 0;
    std::string sourceCode;
    std::string scriptName;
};

// Host thread: "noname_<n>.js", n counting up from 1 across all runtimes.
std::string generatedScriptName();

// Script thread, inside a handle scope of the runtime's environment: compiles and runs
// source as scriptName. True with the completion value; false with the failure's
// exception (a syntax error, or what the script threw) left pending for the caller, who
// reports it. A failed compile stops there: nothing runs.
bool compileAndRun(Runtime* runtime, const std::string& source, const std::string& scriptName, JSVM_Value* completion);

// Script thread: logs a failed run of scriptName with the text of its exception (taken):
// at error level, or at info level when the runtime's app had destroyed it, which
// cuts its script short on purpose.
void logFailedRun(Runtime* runtime, const char* operation, const std::string& scriptName);

#endif
