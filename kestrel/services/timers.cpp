// setTimeout, setInterval, clearTimeout and clearInterval, with the
// web's rules: numeric ids from 1, extra arguments handed to the callback, a delay of
// at least 1 ms, ids shared by both kinds of timer, clearing allowed from inside a
// callback. A callback that throws is logged as an uncaught exception of a script is.
#include "services/timers.h"

#include <cmath>
#include <string>

#include "bridge/globals.h"
#include "bridge/runtime.h"
#include "bridge/scopes.h"
#include "common/log.h"
#include "services/native_function.h"
#include "services/script_globals.h"
#include "services/script_output.h"
#include "values/jsvm_exception.h"
#include "values/value_limits.h"

namespace {

// Browsers treat a delay beyond a signed 32-bit count of milliseconds as 0.
constexpr double kMaxDelayMs = 2147483647.0;

void logCallbackFailure(JSVM_Env env, const char* what) {
    JSVM_Value exception = nullptr;
    ScriptGlobals* globals = scriptGlobalsOf(env);
    if (!takeThrownValue(env, &exception) || globals == nullptr) {
        KESTREL_LOG("JT:%{public}s callback failed: (no exception)", what);
        return;
    }
    const bool interval = std::string(what) == "setInterval";
    reportScriptError(*globals, interval ? ScriptErrorSource::SetInterval : ScriptErrorSource::SetTimeout,
                      std::string(what) + " callback failed", exception);
}

}  // namespace

Timers::~Timers() {
    // close() ran first (the runtime closes its globals while env lives); a handle left
    // here would point at freed memory when it fires.
    if (handle != nullptr) {
        uv_close(reinterpret_cast<uv_handle_t*>(handle),
                 [](uv_handle_t* h) { delete reinterpret_cast<uv_timer_t*>(h); });
        handle = nullptr;
    }
}

void Timers::deleteReferences(JSVM_Env env, Timer& timer) {
    if (timer.callback != nullptr) {
        KESTREL_CALL(OH_JSVM_DeleteReference(env, timer.callback));
        timer.callback = nullptr;
    }
    for (JSVM_Ref argument : timer.arguments) {
        KESTREL_CALL(OH_JSVM_DeleteReference(env, argument));
    }
    timer.arguments.clear();
}

size_t Timers::maxPending() {
    static const auto limit = static_cast<size_t>(limitFromEnvironment("KESTREL_TIMER_LIMIT", kMaxPending));
    return limit;
}

uint32_t Timers::add(JSVM_Env env, JSVM_Value callback, const JSVM_Value* arguments, size_t count, double delayMs,
                     bool repeat) {
    if (closed || timers.size() >= maxPending()) {
        return 0;
    }
    if (handle == nullptr) {
        auto* made = new uv_timer_t();
        if (!KESTREL_CALL(uv_timer_init(jtLoop, made))) {
            delete made;
            return 0;
        }
        made->data = this;
        handle = made;
    }
    Timer timer;
    if (!KESTREL_CALL(OH_JSVM_CreateReference(env, callback, 1, &timer.callback))) {
        return 0;
    }
    for (size_t i = 0; i < count; ++i) {
        JSVM_Ref argument = nullptr;
        if (!KESTREL_CALL(OH_JSVM_CreateReference(env, arguments[i], 1, &argument))) {
            deleteReferences(env, timer);
            return 0;
        }
        timer.arguments.push_back(argument);
    }
    if (!(delayMs >= 1) || delayMs > kMaxDelayMs) {
        delayMs = 1;
    }
    timer.delay = static_cast<uint64_t>(delayMs);
    timer.repeat = repeat;
    // Ids run on past 2^32 - 1 only after four billion timers; one still pending keeps
    // its number, so a wrapped id skips it.
    uint32_t id = 0;
    do {
        id = ++lastId;
    } while (id == 0 || timers.count(id) != 0);
    // The loop's clock stands where its last wake-up left it; a script that ran for a
    // while since must not find its timer already due.
    uv_update_time(jtLoop);
    Timer& placed = timers.emplace(id, std::move(timer)).first->second;
    schedule(id, placed, uv_now(jtLoop));
    arm();
    return id;
}

void Timers::schedule(uint32_t id, Timer& timer, uint64_t now) {
    timer.due = now + timer.delay;
    timer.order = ++lastOrder;
    queue.emplace(timer.due, timer.order, id);
}

void Timers::clear(JSVM_Env env, uint32_t id) {
    auto it = timers.find(id);
    if (it == timers.end()) {
        return;
    }
    queue.erase(std::make_tuple(it->second.due, it->second.order, id));
    deleteReferences(env, it->second);
    timers.erase(it);
    arm();
}

void Timers::close(JSVM_Env env) {
    closed = true;
    for (auto& entry : timers) {
        deleteReferences(env, entry.second);
    }
    timers.clear();
    queue.clear();
    if (handle != nullptr) {
        uv_close(reinterpret_cast<uv_handle_t*>(handle),
                 [](uv_handle_t* h) { delete reinterpret_cast<uv_timer_t*>(h); });
        handle = nullptr;
    }
}

void Timers::arm() {
    if (handle == nullptr) {
        return;
    }
    if (queue.empty()) {
        KESTREL_CALL(uv_timer_stop(handle));
        return;
    }
    const uint64_t due = std::get<0>(*queue.begin());
    const uint64_t now = uv_now(jtLoop);
    KESTREL_CALL(uv_timer_start(handle, onDue, due > now ? due - now : 0, 0));
}

void Timers::onDue(uv_timer_t* handle) {
    static_cast<Timers*>(handle->data)->runDue();
}

void Timers::runDue() {
    auto found = runtimes.find(runtimeId);
    if (found == runtimes.end() || found->second->life->ended()) {
        // Destroyed: its close comes with the runtime's; nothing runs meanwhile.
        return;
    }
    Runtime* runtime = found->second;
    JSVM_Env env = runtime->env;
    const uint64_t now = uv_now(jtLoop);
    // Timers set by these callbacks are due 1 ms from now at the earliest, so the round ends.
    while (!queue.empty() && std::get<0>(*queue.begin()) <= now) {
        const uint32_t id = std::get<2>(*queue.begin());
        queue.erase(queue.begin());
        auto it = timers.find(id);
        if (it == timers.end()) {
            continue;
        }
        Timer fired;
        const bool repeat = it->second.repeat;
        if (repeat) {
            schedule(id, it->second, now);
        } else {
            fired = std::move(it->second);
            timers.erase(it);
        }
        const Timer& timer = repeat ? it->second : fired;
        bool closeAfterCall = false;
        {
            SafeJsvmHandleScope scope(env);
            JSVM_Value callback = nullptr;
            JSVM_Value global = nullptr;
            std::vector<JSVM_Value> arguments(timer.arguments.size(), nullptr);
            bool ready = KESTREL_CALL(OH_JSVM_GetReferenceValue(env, timer.callback, &callback)) &&
                         KESTREL_CALL(OH_JSVM_GetGlobal(env, &global));
            for (size_t i = 0; ready && i < arguments.size(); ++i) {
                ready = KESTREL_CALL(OH_JSVM_GetReferenceValue(env, timer.arguments[i], &arguments[i]));
            }
            if (repeat) {
                // The callback may clear its own interval: nothing of the record is read after the call.
                it = timers.end();
            } else {
                deleteReferences(env, fired);
            }
            if (ready) {
                runtime->scriptCall = RuntimeCallState::InCall;
                JSVM_Status status =
                    OH_JSVM_CallFunction(env, global, callback, arguments.size(), arguments.data(), nullptr);
                if (runtime->scriptCall == RuntimeCallState::CloseDeferred) {
                    closeAfterCall = true;
                    takeScriptException(env);
                } else {
                    runtime->scriptCall = RuntimeCallState::Idle;
                    if (status != JSVM_OK) {
                        logCallbackFailure(env, repeat ? "setInterval" : "setTimeout");
                    }
                }
            }
        }
        if (closeAfterCall) {
            // This goes with the runtime: nothing of it may be touched after.
            closeRuntime(runtimeId);
            return;
        }
        if (runtime->life->ended()) {
            return;
        }
    }
    arm();
}

namespace {

// Reads the delay argument as the web does for numbers; anything else counts as 0.
double delayOf(JSVM_Env env, JSVM_Value value) {
    double delay = 0;
    if (typeOf(env, value) == JSVM_NUMBER) {
        KESTREL_CALL(OH_JSVM_GetValueDouble(env, value, &delay));
    }
    return std::isnan(delay) ? 0 : delay;
}

JSVM_Value setTimer(JSVM_Env env, JSVM_CallbackInfo info, bool repeat) {
    ScriptGlobals* globals = scriptGlobalsOf(env);
    CallArguments args;
    if (globals == nullptr || !args.read(env, info)) {
        return throwScriptError(env, ErrorKind::Error, "the runtime of this timer is gone");
    }
    const char* name = repeat ? "setInterval" : "setTimeout";
    if (args.count == 0 || typeOf(env, args[0]) != JSVM_FUNCTION) {
        return throwScriptError(env, ErrorKind::TypeError,
                                std::string(name) + ": the callback must be a function (strings of code are not run)");
    }
    if (globals->timers.pending() >= Timers::maxPending()) {
        return throwScriptError(env, ErrorKind::RangeError,
                                std::string(name) + ": more than " + std::to_string(Timers::maxPending()) +
                                    " timers pending in this runtime");
    }
    const size_t extra = args.count > 2 ? args.count - 2 : 0;
    // Arguments past the few CallArguments keeps are read again, all of them.
    std::vector<JSVM_Value> extras;
    if (args.count == CallArguments::kMax) {
        size_t argc = 0;
        KESTREL_CALL(OH_JSVM_GetCbInfo(env, info, &argc, nullptr, nullptr, nullptr));
        std::vector<JSVM_Value> all(argc, nullptr);
        KESTREL_CALL(OH_JSVM_GetCbInfo(env, info, &argc, all.data(), nullptr, nullptr));
        extras.assign(all.begin() + 2, all.end());
    } else {
        extras.assign(args.values + 2, args.values + 2 + extra);
    }
    uint32_t id = globals->timers.add(env, args[0], extras.data(), extras.size(), delayOf(env, args[1]), repeat);
    if (id == 0) {
        return throwScriptError(env, ErrorKind::RangeError, std::string(name) + ": the timer could not be set");
    }
    JSVM_Value result = nullptr;
    if (!KESTREL_CALL(OH_JSVM_CreateUint32(env, id, &result))) {
        // The timer stays unknown to the script, which could never clear it.
        globals->timers.clear(env, id);
        return throwNoMemory(env, name);
    }
    return result;
}

JSVM_Value setTimeoutFn(JSVM_Env env, JSVM_CallbackInfo info) {
    return guardGlobal(env, "setTimeout", [&] { return setTimer(env, info, false); });
}

JSVM_Value setIntervalFn(JSVM_Env env, JSVM_CallbackInfo info) {
    return guardGlobal(env, "setInterval", [&] { return setTimer(env, info, true); });
}

// clearTimeout and clearInterval: any id of either kind; anything else is ignored.
JSVM_Value clearTimer(JSVM_Env env, JSVM_CallbackInfo info) {
    ScriptGlobals* globals = scriptGlobalsOf(env);
    CallArguments args;
    if (globals == nullptr || !args.read(env, info) || typeOf(env, args[0]) != JSVM_NUMBER) {
        return nullptr;
    }
    double id = 0;
    if (KESTREL_CALL(OH_JSVM_GetValueDouble(env, args[0], &id)) && id >= 1 && id <= 4294967295.0 &&
        id == std::floor(id)) {
        globals->timers.clear(env, static_cast<uint32_t>(id));
    }
    return nullptr;
}

JSVM_Value clearTimerFn(JSVM_Env env, JSVM_CallbackInfo info) {
    return guardGlobal(env, "clearTimeout", [&] { return clearTimer(env, info); });
}

JSVM_CallbackStruct setTimeoutCallback{setTimeoutFn, nullptr};
JSVM_CallbackStruct setIntervalCallback{setIntervalFn, nullptr};
JSVM_CallbackStruct clearTimeoutCallback{clearTimerFn, nullptr};
JSVM_CallbackStruct clearIntervalCallback{clearTimerFn, nullptr};

}  // namespace

void installTimers(ScriptGlobals& globals, JSVM_Value global) {
    JSVM_Env env = globals.env;
    defineNativeFunction(env, global, "setTimeout", &setTimeoutCallback);
    defineNativeFunction(env, global, "setInterval", &setIntervalCallback);
    defineNativeFunction(env, global, "clearTimeout", &clearTimeoutCallback);
    defineNativeFunction(env, global, "clearInterval", &clearIntervalCallback);
}
