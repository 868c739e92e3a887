// queueMicrotask: the callbacks wait here in order, and each one is run by one job of the
// engine's own microtask queue, so that they interleave with promise reactions as on the
// web. A callback that throws is logged as an uncaught exception of a script is.
#include "services/microtasks.h"

#include <string>

#include "bridge/scopes.h"
#include "common/log.h"
#include "services/native_function.h"
#include "services/script_globals.h"
#include "services/script_output.h"
#include "values/jsvm_exception.h"
#include "values/value_limits.h"

namespace {

// Called by the engine as the "then" of the shared thenable. It isn't told which callback to run:
// each job takes the front of the queue, so the third job runs the third callback. The resolving
// functions in info are ignored, so the promise made in enqueue stays pending.
JSVM_Value runMicrotask(JSVM_Env env, JSVM_CallbackInfo info) {
    (void)info;
    ScriptGlobals* globals = scriptGlobalsOf(env);
    if (globals != nullptr) {
        globals->microtasks.runNext(env);
    }
    return nullptr;
}

// The engine is given this struct's address, so it has static storage; the null data pointer is
// why runMicrotask looks its state up from env.
JSVM_CallbackStruct runMicrotaskCallback{runMicrotask, nullptr};

}  // namespace

// Read once, at the first call; a later change of the environment variable has no effect.
size_t Microtasks::maxPending() {
    static const auto limit = static_cast<size_t>(limitFromEnvironment("KESTREL_MICROTASK_LIMIT", kMaxPending));
    return limit;
}

// Returns true only when one entry in callbacks and one engine job exist for the callback; each
// failure path drops the reference it made.
bool Microtasks::enqueue(JSVM_Env env, JSVM_Value callback) {
    if (closed || callbacks.size() >= maxPending()) {
        return false;
    }
    JSVM_Value thenableValue = nullptr;
    // One thenable serves all callbacks of this object: it is built on the first call and kept by
    // a strong reference until close.
    if (thenable == nullptr) {
        // Defined, not assigned: an accessor "then" a script put on Object.prototype
        // must not take the assignment.
        JSVM_Value runner = nullptr;
        if (!KESTREL_CALL(OH_JSVM_CreateObject(env, &thenableValue)) ||
            !KESTREL_CALL(OH_JSVM_CreateFunction(env, "then", 4, &runMicrotaskCallback, &runner))) {
            return false;
        }
        JSVM_PropertyDescriptor then{"then", nullptr, nullptr, nullptr, nullptr, runner, JSVM_DEFAULT};
        if (!KESTREL_CALL(OH_JSVM_DefineProperties(env, thenableValue, 1, &then)) ||
            !KESTREL_CALL(OH_JSVM_CreateReference(env, thenableValue, 1, &thenable))) {
            return false;
        }
    } else if (!KESTREL_CALL(OH_JSVM_GetReferenceValue(env, thenable, &thenableValue))) {
        return false;
    }
    JSVM_Ref reference = nullptr;
    JSVM_Deferred deferred = nullptr;
    JSVM_Value promise = nullptr;
    if (!KESTREL_CALL(OH_JSVM_CreateReference(env, callback, 1, &reference))) {
        return false;
    }
    if (!KESTREL_CALL(OH_JSVM_CreatePromise(env, &deferred, &promise))) {
        KESTREL_CALL(OH_JSVM_DeleteReference(env, reference));
        return false;
    }
    // Pushed before the resolve, so the job finds its entry. Reading the thenable's own "then"
    // runs no script, so on failure the last entry is still this one and pop_back removes the
    // right callback.
    callbacks.push_back(reference);
    // Resolving with a thenable queues one job that calls its "then": the runner.
    if (!KESTREL_CALL(OH_JSVM_ResolveDeferred(env, deferred, thenableValue))) {
        callbacks.pop_back();
        KESTREL_CALL(OH_JSVM_DeleteReference(env, reference));
        return false;
    }
    return true;
}

void Microtasks::runNext(JSVM_Env env) {
    // Jobs the engine already holds when close empties the queue end here.
    if (callbacks.empty()) {
        return;
    }
    JSVM_Ref reference = callbacks.front();
    // Popped before the call: with the queue full, a running callback can queue one more, which
    // goes to the back.
    callbacks.pop_front();
    SafeJsvmHandleScope scope(env);
    JSVM_Value callback = nullptr;
    JSVM_Value global = nullptr;
    bool ready = KESTREL_CALL(OH_JSVM_GetReferenceValue(env, reference, &callback)) &&
                 KESTREL_CALL(OH_JSVM_GetGlobal(env, &global));
    // The handle in scope keeps the function alive from here, so the reference goes before the
    // call, whatever the call does.
    KESTREL_CALL(OH_JSVM_DeleteReference(env, reference));
    if (ready && OH_JSVM_CallFunction(env, global, callback, 0, nullptr, nullptr) != JSVM_OK) {
        JSVM_Value exception = nullptr;
        ScriptGlobals* globals = scriptGlobalsOf(env);
        // The exception is taken first, even when globals is null.
        if (takeThrownValue(env, &exception) && globals != nullptr) {
            reportScriptError(*globals, ScriptErrorSource::QueueMicrotask, "queueMicrotask callback failed", exception);
        } else {
            KESTREL_LOG("JT:queueMicrotask callback failed: (no exception)");
        }
    }
}

void Microtasks::close(JSVM_Env env) {
    // Later enqueue calls fail, so no reference is created after this cleanup.
    closed = true;
    for (JSVM_Ref reference : callbacks) {
        KESTREL_CALL(OH_JSVM_DeleteReference(env, reference));
    }
    callbacks.clear();
    if (thenable != nullptr) {
        KESTREL_CALL(OH_JSVM_DeleteReference(env, thenable));
        thenable = nullptr;
    }
}

namespace {

JSVM_Value queueMicrotaskImpl(JSVM_Env env, JSVM_CallbackInfo info) {
    ScriptGlobals* globals = scriptGlobalsOf(env);
    CallArguments args;
    if (globals == nullptr || !args.read(env, info)) {
        return throwScriptError(env, ErrorKind::Error, "the runtime of this microtask is gone");
    }
    if (typeOf(env, args[0]) != JSVM_FUNCTION) {
        return throwScriptError(env, ErrorKind::TypeError, "queueMicrotask: the callback must be a function");
    }
    // False covers a closed queue and a failed engine call as well as a full queue.
    if (!globals->microtasks.enqueue(env, args[0])) {
        return throwScriptError(env, ErrorKind::RangeError,
                                "queueMicrotask: the microtask could not be queued (at most " +
                                    std::to_string(Microtasks::maxPending()) + " wait at once)");
    }
    return nullptr;
}

JSVM_Value queueMicrotaskFn(JSVM_Env env, JSVM_CallbackInfo info) {
    return guardGlobal(env, "queueMicrotask", [&] { return queueMicrotaskImpl(env, info); });
}

JSVM_CallbackStruct queueMicrotaskCallback{queueMicrotaskFn, nullptr};

}  // namespace

void installMicrotasks(ScriptGlobals& globals, JSVM_Value global) {
    defineNativeFunction(globals.env, global, "queueMicrotask", &queueMicrotaskCallback);
}
