// console.log, info, debug, warn, error and trace: each call writes one line to the
// app's log at the method's own HiLog level, "JT:Console <runtime id>: <text>", its line
// breaks and control characters escaped (common/log_text.h), or hands the text to the
// app's output handler (script_output.h). The
// text is public in the log, as the app's own ArkTS console output is: scripts should
// not log what must stay private. While the runtime's inspector is open each call
// also goes on to the engine's own method, so that a debugger's console shows every
// call; the methods are native functions because the engine then records the script's
// own line as the caller (a native frame is not one of the script's).
#include <hilog/log.h>

#include <string>

#include "bridge/script_thread.h"
#include "common/log.h"
#include "services/console_format.h"
#include "services/native_function.h"
#include "services/script_globals.h"
#include "services/script_output.h"
#include "values/jsvm_exception.h"

namespace {

struct MethodInfo {
    const char* name;
    LogLevel level;
};

constexpr MethodInfo kMethods[] = {
    {"log", LOG_INFO},  {"info", LOG_INFO},   {"debug", LOG_DEBUG},
    {"warn", LOG_WARN}, {"error", LOG_ERROR}, {"trace", LOG_INFO},
};
static_assert(sizeof kMethods / sizeof kMethods[0] == static_cast<size_t>(ConsoleMethod::Count),
              "one entry per console method");

// The engine's own method: a debugger attached to the runtime receives the call there.
// Only while the inspector is open: the engine's method reads the arguments for its
// message store (array items, an error's message, through getters and Proxy traps).
void forwardToEngine(ScriptGlobals& globals, ConsoleMethod method, JSVM_CallbackInfo info) {
    if (!jtIsInspected(globals.runtimeId)) {
        return;
    }
    JSVM_Ref reference = globals.consoleMethods[static_cast<int>(method)];
    JSVM_Env env = globals.env;
    JSVM_Value function = nullptr;
    if (reference == nullptr || !KESTREL_CALL(OH_JSVM_GetReferenceValue(env, reference, &function)) ||
        typeOf(env, function) != JSVM_FUNCTION) {
        return;
    }
    size_t argc = 0;
    JSVM_Value self = nullptr;
    if (!KESTREL_CALL(OH_JSVM_GetCbInfo(env, info, &argc, nullptr, &self, nullptr))) {
        return;
    }
    std::vector<JSVM_Value> arguments(argc, nullptr);
    if (argc != 0 && !KESTREL_CALL(OH_JSVM_GetCbInfo(env, info, &argc, arguments.data(), &self, nullptr))) {
        return;
    }
    if (OH_JSVM_CallFunction(env, self, function, arguments.size(), arguments.data(), nullptr) != JSVM_OK) {
        takeScriptException(env);
    }
}

template <ConsoleMethod method>
JSVM_Value consoleCallImpl(JSVM_Env env, JSVM_CallbackInfo info) {
    ScriptGlobals* globals = scriptGlobalsOf(env);
    if (globals == nullptr) {
        return nullptr;
    }
    size_t argc = 0;
    if (!KESTREL_CALL(OH_JSVM_GetCbInfo(env, info, &argc, nullptr, nullptr, nullptr))) {
        return nullptr;
    }
    std::vector<JSVM_Value> arguments(argc, nullptr);
    if (argc != 0 && !KESTREL_CALL(OH_JSVM_GetCbInfo(env, info, &argc, arguments.data(), nullptr, nullptr))) {
        return nullptr;
    }
    const MethodInfo& entry = kMethods[static_cast<int>(method)];
    std::string text = formatConsoleArguments(*globals, arguments.data(), arguments.size());
    if (method == ConsoleMethod::Trace) {
        text = "Trace" + (text.empty() ? std::string() : ": " + text) + currentScriptStack(*globals);
    }
    writeConsoleOutput(*globals, method, entry.level, text);
    forwardToEngine(*globals, method, info);
    return nullptr;
}

template <ConsoleMethod method>
JSVM_Value consoleCall(JSVM_Env env, JSVM_CallbackInfo info) {
    return guardGlobal(env, "console", [&] { return consoleCallImpl<method>(env, info); });
}

JSVM_CallbackStruct consoleCallbacks[] = {
    {consoleCall<ConsoleMethod::Log>, nullptr},   {consoleCall<ConsoleMethod::Info>, nullptr},
    {consoleCall<ConsoleMethod::Debug>, nullptr}, {consoleCall<ConsoleMethod::Warn>, nullptr},
    {consoleCall<ConsoleMethod::Error>, nullptr}, {consoleCall<ConsoleMethod::Trace>, nullptr},
};

}  // namespace

void installConsole(ScriptGlobals& globals, JSVM_Value global) {
    JSVM_Env env = globals.env;
    JSVM_Value console = nullptr;
    if (!KESTREL_CALL(OH_JSVM_GetNamedProperty(env, global, "console", &console)) ||
        typeOf(env, console) != JSVM_OBJECT) {
        // An engine without a console of its own: the methods on an object of ours.
        if (!KESTREL_CALL(OH_JSVM_CreateObject(env, &console)) ||
            !KESTREL_CALL(OH_JSVM_SetNamedProperty(env, global, "console", console))) {
            KESTREL_LOG("JT:console could not be defined");
            return;
        }
    }
    for (size_t i = 0; i < static_cast<size_t>(ConsoleMethod::Count); ++i) {
        JSVM_Value original = nullptr;
        if (KESTREL_CALL(OH_JSVM_GetNamedProperty(env, console, kMethods[i].name, &original)) &&
            typeOf(env, original) == JSVM_FUNCTION) {
            KESTREL_CALL(OH_JSVM_CreateReference(env, original, 1, &globals.consoleMethods[i]));
        }
        defineNativeFunction(env, console, kMethods[i].name, &consoleCallbacks[i]);
    }
}
