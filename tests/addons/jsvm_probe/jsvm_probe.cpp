// Test-only Node-API addon: runs the JSVM-API stand-in on a thread of its own inside the
// host, the way libkestrel does, and reports what it saw back to the host thread.
//
//   runOnScriptThread(done)  starts the script thread; done(json) is called on the host
//                            thread with the scenario's findings (or {"error": ...})
//   hostTick()               called by the host's timers; scripts on the script thread
//                            wait for these ticks to prove the host thread keeps running
#include <node_api.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "ark_runtime/jsvm.h"

namespace {

// Guards hostTicks, which HostTick raises on the host thread and WaitForHostTicks reads on the
// script thread.
std::mutex tickMutex;
std::condition_variable tickCv;
// Only ever grows and is not reset between rounds, so a waiter must count from the value it finds,
// not from zero.
uint64_t hostTicks = 0;

// The kernel's thread id rather than std::thread::id: a plain number that goes into the JSON as it
// is and can be compared with hostThreadId().
long ThreadId() {
    return syscall(SYS_gettid);
}

// The scenario's record: the first failing call ends it.
struct Findings {
    // Empty means nothing has failed. Ok() keeps the first message, so a teardown call that fails
    // later cannot hide the cause.
    std::string error;
    std::ostringstream json;
    bool first = true;

    bool Ok(JSVM_Status status, const char* call) {
        if (status != JSVM_OK && error.empty()) {
            error = std::string(call) + " returned " + std::to_string(status);
        }
        return status == JSVM_OK;
    }
    // rawJson goes in verbatim, so it must already be valid JSON: numbers through std::to_string,
    // text through Quote. Add("a", "1") then Add("b", "2") leaves "a":1,"b":2; RunScenario
    // supplies the outer braces.
    void Add(const std::string& key, const std::string& rawJson) {
        json << (first ? "" : ",") << '"' << key << "\":" << rawJson;
        first = false;
    }
};

// Needs a Findings named findings in scope. The argument is evaluated once and its source text
// becomes the message, such as "OH_JSVM_Init(nullptr) returned 9".
#define OK(call) findings.Ok((call), #call)

// Control characters become spaces instead of escapes, so a line break in an exception message
// still gives valid JSON but is not preserved.
std::string Quote(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        // Without the cast, a platform with signed char would see UTF-8 bytes from 0x80 up as
        // negative and turn them into spaces.
        quoted += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
    }
    return quoted + "\"";
}

// Stays 0 until a registry cleanup has run. A later round overwrites it, so the scenario reports
// the last cleanup's thread.
std::atomic<long> cleanupThreadId{0};
// A single slot: HostPromise fills it and RunRound settles it, both on the script thread, so it
// needs no lock. Another hostPromise() call replaces the parked one.
JSVM_Deferred parkedDeferred = nullptr;

// waitForHostTicks(n): blocks the script thread (mid-script) until the host thread has
// ticked n more times; false when the deadline passes first.
JSVM_Value WaitForHostTicks(JSVM_Env env, JSVM_CallbackInfo info) {
    size_t argc = 1;
    JSVM_Value argv[1] = {};
    double wanted = 0;
    if (OH_JSVM_GetCbInfo(env, info, &argc, argv, nullptr, nullptr) != JSVM_OK ||
        OH_JSVM_GetValueDouble(env, argv[0], &wanted) != JSVM_OK) {
        // The thrown error stays pending in env and comes out of RunScript as "script threw: ...".
        OH_JSVM_ThrowError(env, "E_ARG", "waitForHostTicks(n) takes a number");
        return nullptr;
    }
    std::unique_lock<std::mutex> lock(tickMutex);
    // Relative to the count on entry: with 5 ticks so far, waitForHostTicks(3) waits for 8. A
    // fraction is cut off.
    const uint64_t target = hostTicks + static_cast<uint64_t>(wanted);
    // The wait gives up tickMutex while it sleeps, which is what lets HostTick get in. The
    // predicate absorbs spurious wakeups, and its value at the deadline is the result.
    bool reached = tickCv.wait_for(lock, std::chrono::seconds(30), [&] { return hostTicks >= target; });
    lock.unlock();
    JSVM_Value result = nullptr;
    OH_JSVM_GetBoolean(env, reached, &result);
    return result;
}

JSVM_Value NoteCleanupThread(JSVM_Env env, JSVM_CallbackInfo) {
    cleanupThreadId = ThreadId();
    JSVM_Value undefined = nullptr;
    OH_JSVM_GetUndefined(env, &undefined);
    return undefined;
}

JSVM_Value HostPromise(JSVM_Env env, JSVM_CallbackInfo) {
    JSVM_Value promise = nullptr;
    if (OH_JSVM_CreatePromise(env, &parkedDeferred, &promise) != JSVM_OK) {
        return nullptr;
    }
    return promise;
}

// Compiles and runs source in env; a non-null text receives the result coerced to a string. On
// false, findings.error says why and text is untouched.
bool RunScript(Findings& findings, JSVM_Env env, const std::string& source, std::string* text) {
    JSVM_Value sourceValue = nullptr;
    JSVM_Script script = nullptr;
    JSVM_Value result = nullptr;
    JSVM_ScriptOrigin origin{nullptr, "probe.js", 0, 0};
    if (!OK(OH_JSVM_CreateStringUtf8(env, source.data(), source.size(), &sourceValue)) ||
        !OK(OH_JSVM_CompileScriptWithOrigin(env, sourceValue, nullptr, 0, true, nullptr, &origin, &script))) {
        return false;
    }
    // Not wrapped in OK at once, because a thrown exception is reported by its own message rather
    // than by a status number.
    JSVM_Status status = OH_JSVM_RunScript(env, script, &result);
    if (status == JSVM_PENDING_EXCEPTION) {
        JSVM_Value exception = nullptr;
        JSVM_Value string = nullptr;
        char buffer[512] = {};
        size_t length = 0;
        // Fetching the exception also clears it, so it is no longer pending when RunRound goes on
        // to its teardown calls. A message too long for the buffer is cut.
        if (OK(OH_JSVM_GetAndClearLastException(env, &exception)) &&
            OK(OH_JSVM_CoerceToString(env, exception, &string)) &&
            OK(OH_JSVM_GetValueStringUtf8(env, string, buffer, sizeof buffer, &length))) {
            findings.error = "script threw: " + std::string(buffer, length);
        }
        return false;
    }
    if (!OK(status)) {
        return false;
    }
    if (text != nullptr) {
        JSVM_Value string = nullptr;
        size_t length = 0;
        // Asks for the length first, then reads into a buffer with one byte more for the
        // terminator, which the resize drops. For the sum "6" the length is 1 and the buffer 2
        // bytes.
        if (!OK(OH_JSVM_CoerceToString(env, result, &string)) ||
            !OK(OH_JSVM_GetValueStringUtf8(env, string, nullptr, 0, &length))) {
            return false;
        }
        std::string bytes(length + 1, '\0');
        if (!OK(OH_JSVM_GetValueStringUtf8(env, string, &bytes[0], bytes.size(), &length))) {
            return false;
        }
        bytes.resize(length);
        *text = bytes;
    }
    return true;
}

// Defines name on the global of this env only. The descriptor holds callback by pointer; RunRound
// passes static structs, which outlive each environment.
bool DefineFunction(Findings& findings, JSVM_Env env, const char* name, JSVM_CallbackStruct* callback) {
    JSVM_Value global = nullptr;
    JSVM_PropertyDescriptor property{name, nullptr, callback, nullptr, nullptr, nullptr, JSVM_DEFAULT};
    return OK(OH_JSVM_GetGlobal(env, &global)) && OK(OH_JSVM_DefineProperties(env, global, 1, &property));
}

// One VM lifetime: two environments, a script that waits for the host mid-run, promise
// continuations run by a native settlement, a finalisation-registry cleanup that only a
// foreground-task pump runs, heap statistics, and the teardown.
bool RunRound(Findings& findings, int round) {
    JSVM_VM vm = nullptr;
    JSVM_VMScope vmScope = nullptr;
    JSVM_Env env = nullptr;
    JSVM_Env other = nullptr;
    JSVM_EnvScope envScope = nullptr;
    JSVM_HandleScope scope = nullptr;
    // Each call needs a handle from an earlier one, hence the order; the teardown below closes the
    // scopes before destroying what they belong to.
    if (!OK(OH_JSVM_CreateVM(nullptr, &vm)) || !OK(OH_JSVM_OpenVMScope(vm, &vmScope)) ||
        !OK(OH_JSVM_CreateEnv(vm, 0, nullptr, &env)) || !OK(OH_JSVM_CreateEnv(vm, 0, nullptr, &other)) ||
        !OK(OH_JSVM_OpenEnvScope(env, &envScope)) || !OK(OH_JSVM_OpenHandleScope(env, &scope))) {
        return false;
    }
    static JSVM_CallbackStruct waitCallback{WaitForHostTicks, nullptr};
    static JSVM_CallbackStruct noteCallback{NoteCleanupThread, nullptr};
    static JSVM_CallbackStruct promiseCallback{HostPromise, nullptr};
    std::string sum;
    std::string ticked;
    std::string cleaned;
    std::string otherGlobal;
    std::string settled;
    // The order matters: the functions exist before scripts call them, and marker is set in env
    // before other looks for it, where "undefined" shows separate globals. The registered object
    // is unreachable once its arrow function returns, and gc() must be a global the VM provides.
    // Cleanup callbacks do not run inside the script that collects, so cleaned.join() is a script
    // of its own, expected to give "token".
    bool ok =
        DefineFunction(findings, env, "waitForHostTicks", &waitCallback) &&
        DefineFunction(findings, env, "noteCleanupThread", &noteCallback) &&
        DefineFunction(findings, env, "hostPromise", &promiseCallback) &&
        RunScript(findings, env, "globalThis.marker = 'env one'; [1, 2, 3].reduce((a, b) => a + b)", &sum) &&
        RunScript(findings, env, "waitForHostTicks(3)", &ticked) &&
        RunScript(findings, env,
                  "globalThis.cleaned = [];"
                  "globalThis.registry = new FinalizationRegistry(t => { cleaned.push(t); noteCleanupThread(); });"
                  "(() => { registry.register({}, 'token'); })();"
                  "gc();",
                  nullptr) &&
        RunScript(findings, env, "cleaned.join()", &cleaned) &&
        RunScript(findings, other, "typeof marker", &otherGlobal) &&
        RunScript(findings, env, "globalThis.settled = 'pending'; hostPromise().then(v => { settled = v; });", nullptr);
    if (ok) {
        // Settled with no script on the stack: the continuation has run when this returns.
        JSVM_Value value = nullptr;
        JSVM_Value global = nullptr;
        JSVM_Value settledValue = nullptr;
        char buffer[64] = {};
        size_t length = 0;
        // SIZE_MAX asks for the length up to the terminator, like NAPI_AUTO_LENGTH. If the
        // continuation had not run by the time settled is read, it would still be "pending"
        // instead of "from native".
        ok = OK(OH_JSVM_CreateStringUtf8(env, "from native", SIZE_MAX, &value)) &&
             OK(OH_JSVM_ResolveDeferred(env, parkedDeferred, value)) && OK(OH_JSVM_GetGlobal(env, &global)) &&
             OK(OH_JSVM_GetNamedProperty(env, global, "settled", &settledValue)) &&
             OK(OH_JSVM_GetValueStringUtf8(env, settledValue, buffer, sizeof buffer, &length));
        settled.assign(buffer, length);
    }
    JSVM_HeapStatistics stats{};
    // Taken before the teardown, while both environments still exist.
    ok = ok && OK(OH_JSVM_GetHeapStatistics(vm, &stats));
    if (ok) {
        std::ostringstream roundJson;
        roundJson << "{\"sum\":" << Quote(sum) << ",\"ticked\":" << Quote(ticked) << ",\"cleaned\":" << Quote(cleaned)
                  << ",\"otherGlobal\":" << Quote(otherGlobal) << ",\"settled\":" << Quote(settled)
                  << ",\"contexts\":" << stats.numberOfNativeContexts << ",\"usedHeapSize\":" << stats.usedHeapSize
                  << "}";
        findings.Add("round" + std::to_string(round), roundJson.str());
    }
    // Teardown runs whatever happened above.
    bool closed = OK(OH_JSVM_CloseHandleScope(env, scope)) && OK(OH_JSVM_CloseEnvScope(env, envScope)) &&
                  OK(OH_JSVM_DestroyEnv(other)) && OK(OH_JSVM_DestroyEnv(env)) &&
                  OK(OH_JSVM_CloseVMScope(vm, vmScope)) && OK(OH_JSVM_DestroyVM(vm));
    // A failed teardown fails the round too, which keeps RunScenario from starting another.
    return ok && closed;
}

std::string RunScenario() {
    Findings findings;
    findings.Add("scriptThread", std::to_string(ThreadId()));
    if (OK(OH_JSVM_Init(nullptr))) {
        // The second round creates a VM after the first has been destroyed, under the same single
        // OH_JSVM_Init. A failed round ends the loop.
        for (int round = 0; round < 2 && RunRound(findings, round); ++round) {
        }
    }
    findings.Add("cleanupThread", std::to_string(cleanupThreadId.load()));
    // Added beside the findings gathered so far, so a partial run still shows how far it got.
    if (!findings.error.empty()) {
        findings.Add("error", Quote(findings.error));
    }
    return "{" + findings.json.str() + "}";
}

// Lives on the heap because it must outlast RunOnScriptThread; the threadsafe function's
// finalizer, JoinScriptThread, deletes it.
struct ScriptThread {
    std::thread thread;
};

void CallDone(napi_env env, napi_value done, void*, void* data) {
    auto* json = static_cast<std::string*>(data);
    // Node passes null for both when the environment is being torn down with calls still queued.
    // The string is owned here and freed either way.
    if (env != nullptr && done != nullptr) {
        napi_value text = nullptr;
        napi_value undefined = nullptr;
        if (napi_create_string_utf8(env, json->data(), json->size(), &text) == napi_ok &&
            napi_get_undefined(env, &undefined) == napi_ok) {
            napi_call_function(env, undefined, done, 1, &text, nullptr);
        }
    }
    delete json;
}

// The thread's last act is releasing the function, so the join here is short.
void JoinScriptThread(napi_env, void* data, void*) {
    auto* scriptThread = static_cast<ScriptThread*>(data);
    // A std::thread that was never started is not joinable, and join() would throw. Deleting one
    // that is still joinable would terminate the process, so the join comes first.
    if (scriptThread->thread.joinable()) {
        scriptThread->thread.join();
    }
    delete scriptThread;
}

napi_value RunOnScriptThread(napi_env env, napi_callback_info info) {
    size_t argc = 1;
    napi_value done = nullptr;
    if (napi_get_cb_info(env, info, &argc, &done, nullptr, nullptr) != napi_ok || argc < 1) {
        napi_throw_type_error(env, nullptr, "runOnScriptThread(done) takes a callback");
        return nullptr;
    }
    napi_value name = nullptr;
    napi_threadsafe_function tsfn = nullptr;
    // Created before the threadsafe function, which takes it as finalizer data; the thread itself
    // can start only once tsfn exists.
    auto* scriptThread = new ScriptThread();
    // The 0 leaves the queue unbounded and the 1 is the script thread's hold on the function, so
    // its one release leads to the finalizer.
    if (napi_create_string_utf8(env, "jsvm_probe", NAPI_AUTO_LENGTH, &name) != napi_ok ||
        napi_create_threadsafe_function(env, done, nullptr, name, 0, 1, scriptThread, JoinScriptThread, nullptr,
                                        CallDone, &tsfn) != napi_ok) {
        delete scriptThread;
        napi_throw_error(env, nullptr, "napi_create_threadsafe_function failed");
        return nullptr;
    }
    // The finalizer runs from the host's event loop, so even a thread that ends at once cannot be
    // joined before this assignment is done.
    scriptThread->thread = std::thread([tsfn] {
        auto* json = new std::string(RunScenario());
        // Once queued, the string belongs to CallDone. If the call is refused, CallDone will not
        // see it and it is freed here.
        if (napi_call_threadsafe_function(tsfn, json, napi_tsfn_blocking) != napi_ok) {
            delete json;
        }
        napi_release_threadsafe_function(tsfn, napi_tsfn_release);
    });
    return nullptr;
}

napi_value HostTick(napi_env, napi_callback_info) {
    {
        // Counting under the mutex keeps a tick from slipping between a waiter's check and its
        // sleep; the block ends the lock before the notify, so the woken thread can take it at
        // once.
        std::lock_guard<std::mutex> lock(tickMutex);
        ++hostTicks;
    }
    tickCv.notify_all();
    return nullptr;
}

// Gives the host's id in the same form as scriptThread and cleanupThread, so a test can tell the
// threads apart.
napi_value HostThreadId(napi_env env, napi_callback_info) {
    napi_value id = nullptr;
    napi_create_int64(env, ThreadId(), &id);
    return id;
}

napi_value Init(napi_env env, napi_value exports) {
    napi_property_descriptor properties[] = {
        {"runOnScriptThread", nullptr, RunOnScriptThread, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"hostTick", nullptr, HostTick, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"hostThreadId", nullptr, HostThreadId, nullptr, nullptr, nullptr, napi_default, nullptr},
    };
    if (napi_define_properties(env, exports, sizeof properties / sizeof properties[0], properties) != napi_ok) {
        return nullptr;
    }
    return exports;
}

}  // namespace

NAPI_MODULE(jsvm_probe, Init)
