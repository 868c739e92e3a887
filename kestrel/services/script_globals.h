// The globals every runtime gives its scripts beyond the engine's own: console (to the
// app's log), timers and queueMicrotask (on the script thread's loop), TextEncoder,
// TextDecoder, atob and btoa. One ScriptGlobals per runtime holds what they share; the
// runtime closes it (bridge/script_environment.h).
#ifndef KESTREL_SERVICES_SCRIPT_GLOBALS_H
#define KESTREL_SERVICES_SCRIPT_GLOBALS_H

#include <ark_runtime/jsvm.h>

#include <memory>

#include "bridge/handles.h"
#include "bridge/script_environment.h"
#include "services/builtin_inspection.h"
#include "services/microtasks.h"
#include "services/script_output.h"
#include "services/timers.h"

struct Runtime;

// The engine's own console methods, kept so that an attached debugger still receives
// every call.
enum class ConsoleMethod : uint8_t { Log, Info, Debug, Warn, Error, Trace, Count };

class ScriptGlobals final : public ScriptEnvironment {
public:
    ScriptGlobals(RuntimeId runtimeId, JSVM_Env env);
    ~ScriptGlobals() override;
    ScriptGlobals(const ScriptGlobals&) = delete;
    ScriptGlobals& operator=(const ScriptGlobals&) = delete;

    void close(JSVM_Env env) override;

    const RuntimeId runtimeId;
    const JSVM_Env env;

    // Built-in functions taken before any script ran, so that the console's formatting
    // reads values with the engine's own rules, whatever a script replaced since.
    JSVM_Ref hasOwnProperty = nullptr;
    JSVM_Ref lookupGetter = nullptr;
    JSVM_Ref lookupSetter = nullptr;
    JSVM_Ref stringFunction = nullptr;
    JSVM_Ref errorConstructor = nullptr;
    JSVM_Ref consoleMethods[static_cast<int>(ConsoleMethod::Count)] = {};
    // A Uint8Array over a SharedArrayBuffer, undefined for anything else (made with the
    // engine's own built-ins, running no script code; see text_encoding.cpp).
    JSVM_Ref sharedBufferView = nullptr;

    BuiltinInspection inspection;

    // The app's output handler while one is set (services/script_output.h).
    std::shared_ptr<OutputChannel> output;

    Timers timers;
    Microtasks microtasks;
};

// Script thread: the globals of the runtime whose environment is env; null when it has
// none (any more).
ScriptGlobals* scriptGlobalsOf(JSVM_Env env);

// Script thread, right after the runtime opened and before any script runs.
void installScriptGlobals(Runtime* runtime);

// The parts, each in a file of its own. Each defines its globals on global.
void installConsole(ScriptGlobals& globals, JSVM_Value global);
void installTimers(ScriptGlobals& globals, JSVM_Value global);
void installMicrotasks(ScriptGlobals& globals, JSVM_Value global);
void installTextEncoding(ScriptGlobals& globals, JSVM_Value global);

#endif
