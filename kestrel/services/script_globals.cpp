/*
 * Builds, finds and tears down the per-runtime state behind the script globals.
 * installScriptGlobals creates a ScriptGlobals, takes the engine's built-ins, lets each part
 * define its globals and hands ownership to the runtime. The constructor enters the object in a
 * map by environment, through which native callbacks and the log's describer reach it. close must
 * run while the environment still works, since it deletes the engine references; the destructor
 * only removes the map entry.
 */
#include "services/script_globals.h"

#include <unordered_map>

#include "bridge/runtime.h"
#include "bridge/scopes.h"
#include "common/log.h"
#include "services/console_format.h"
#include "values/jsvm_exception.h"

namespace {

// Script thread only: the globals of each open runtime, by its environment (a native
// callback knows only the environment it was called in).
std::unordered_map<JSVM_Env, ScriptGlobals*>& globalsByEnv() {
    // Allocated once and not deleted, so no destructor at process exit can take the map away from
    // a late lookup.
    static auto* byEnv = new std::unordered_map<JSVM_Env, ScriptGlobals*>();
    return *byEnv;
}

void deleteReference(JSVM_Env env, JSVM_Ref& reference) {
    if (reference != nullptr) {
        KESTREL_CALL(OH_JSVM_DeleteReference(env, reference));
        reference = nullptr;
    }
}

// The built-ins the console's formatting calls, taken while they are still the engine's own.
void takeBuiltIns(ScriptGlobals& globals) {
    JSVM_Env env = globals.env;
    globals.hasOwnProperty =
        referenceBuiltin(env, {"Object", "prototype", "hasOwnProperty"}, "built-in hasOwnProperty not found");
    globals.lookupGetter =
        referenceBuiltin(env, {"Object", "prototype", "__lookupGetter__"}, "built-in __lookupGetter__ not found");
    globals.lookupSetter =
        referenceBuiltin(env, {"Object", "prototype", "__lookupSetter__"}, "built-in __lookupSetter__ not found");
    globals.stringFunction = referenceBuiltin(env, {"String"}, "built-in String not found");
    globals.errorConstructor = referenceBuiltin(env, {"Error"}, "built-in Error not found");
    globals.inspection.make(env);
}

// How the log describes what a script threw (values/jsvm_exception.h): as console shows
// it, with the runtime's built-ins, running none of the script's code.
std::string describeForLog(JSVM_Env env, JSVM_Value exception, bool brief) {
    ScriptGlobals* globals = scriptGlobalsOf(env);
    if (globals == nullptr) {
        return std::string();
    }
    ThrownValue thrown = describeThrown(*globals, exception);
    // For an Error the brief form is its message alone, or its name when it has no message: new
    // TypeError("x") gives "x". Other thrown values, such as 42, give their full text either way.
    if (brief && thrown.isError) {
        return thrown.hasMessage ? thrown.message : thrown.name;
    }
    return thrown.text;
}

}  // namespace

ScriptGlobals::ScriptGlobals(RuntimeId runtimeId, JSVM_Env env) : runtimeId(runtimeId), env(env), timers(runtimeId) {
    globalsByEnv()[env] = this;
}

ScriptGlobals::~ScriptGlobals() {
    auto it = globalsByEnv().find(env);
    // close may have removed the entry already, and a newer ScriptGlobals may have been registered
    // under the same environment. The comparison keeps this destructor from removing that one's
    // entry.
    if (it != globalsByEnv().end() && it->second == this) {
        globalsByEnv().erase(it);
    }
}

void ScriptGlobals::close(JSVM_Env closing) {
    // Unregistered first, so that a lookup made during the rest of the teardown finds null rather
    // than half-closed globals.
    globalsByEnv().erase(closing);
    SafeJsvmHandleScope scope(closing);
    closeScriptOutput(*this);
    timers.close(closing);
    microtasks.close(closing);
    deleteReference(closing, hasOwnProperty);
    deleteReference(closing, lookupGetter);
    deleteReference(closing, lookupSetter);
    deleteReference(closing, stringFunction);
    deleteReference(closing, errorConstructor);
    deleteReference(closing, sharedBufferView);
    inspection.close(closing);
    for (JSVM_Ref& method : consoleMethods) {
        deleteReference(closing, method);
    }
}

ScriptGlobals* scriptGlobalsOf(JSVM_Env env) {
    auto it = globalsByEnv().find(env);
    return it == globalsByEnv().end() ? nullptr : it->second;
}

void installScriptGlobals(Runtime* runtime) {
    if (runtime == nullptr || runtime->env == nullptr) {
        return;
    }
    JSVM_Env env = runtime->env;
    // The constructor registers the object, so scriptGlobalsOf finds it while the parts below
    // install. If the global object cannot be had, the early return destroys it and the destructor
    // unregisters it.
    auto globals = std::make_unique<ScriptGlobals>(runtime->id, env);
    SafeJsvmHandleScope scope(env);
    JSVM_Value global = nullptr;
    if (!KESTREL_CALL(OH_JSVM_GetGlobal(env, &global))) {
        return;
    }
    takeBuiltIns(*globals);
    setThrownValueDescriber(describeForLog);
    installConsole(*globals, global);
    installTimers(*globals, global);
    installMicrotasks(*globals, global);
    installTextEncoding(*globals, global);
    // Moving the pointer does not move the object, so references to it taken by the parts above
    // stay valid.
    runtime->scriptEnvironment = std::move(globals);
}
