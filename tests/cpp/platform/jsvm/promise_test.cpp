// Promises settled from native code.
#include <string>
#include <vector>

#include "jsvm_test_util.h"

namespace {

using JsvmPromise = JsvmTest;

// Continuations must have run by the time the settling call returns, with no further script needed
// to trigger them.
TEST_F(JsvmPromise, SettlingFromNativeCodeRunsTheScriptsContinuationsAtOnce) {
    // The value is script source evaluated for each case. Resolving with a promise adopts its
    // outcome, so the second case must report 'inner' and not a promise object; rejection passes
    // its reason through as it is.
    struct Case {
        bool resolve;
        const char* value;
        const char* seen;
    } cases[] = {
        {true, "42", "resolved:42"},
        {true, "Promise.resolve('inner')", "resolved:inner"},
        {false, "new Error('why')", "rejected:Error: why"},
        {false, "'plain'", "rejected:plain"},
    };
    for (const Case& c : cases) {
        JSVM_Deferred deferred = nullptr;
        JSVM_Value promise = nullptr;
        ASSERT_JSVM_OK(OH_JSVM_CreatePromise(env, &deferred, &promise));
        bool isPromise = false;
        ASSERT_JSVM_OK(OH_JSVM_IsPromise(env, promise, &isPromise));
        EXPECT_TRUE(isPromise);
        SetGlobal("p", promise);
        // The handlers are attached while the promise is unsettled, and seen is reset to 'pending'
        // so that a result from the previous case cannot pass for this one.
        Run("globalThis.seen = 'pending';"
            "p.then(v => { seen = 'resolved:' + v; }, e => { seen = 'rejected:' + e; })");
        EXPECT_EQ("pending", Text(Run("seen")));
        // Evaluated before settling, because any script run after it would hide whether the
        // settling call itself ran the continuations.
        JSVM_Value value = Run(c.value);
        ASSERT_JSVM_OK(c.resolve ? OH_JSVM_ResolveDeferred(env, deferred, value)
                                 : OH_JSVM_RejectDeferred(env, deferred, value));
        // Read the global directly: running a script would flush the microtasks anyway.
        JSVM_Value seen = nullptr;
        ASSERT_JSVM_OK(OH_JSVM_GetNamedProperty(env, Global(), "seen", &seen));
        EXPECT_EQ(c.seen, Text(seen)) << c.value;
    }
}

// The first settlement uses up the deferred. Later attempts are refused whether they resolve or
// reject, and the promise keeps its first value.
TEST_F(JsvmPromise, ADeferredSettlesOnce) {
    JSVM_Deferred deferred = nullptr;
    JSVM_Value promise = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreatePromise(env, &deferred, &promise));
    ASSERT_JSVM_OK(OH_JSVM_ResolveDeferred(env, deferred, Number(1)));
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_ResolveDeferred(env, deferred, Number(2)));
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_RejectDeferred(env, deferred, Number(3)));
    SetGlobal("p", promise);
    // The handler runs as a microtask even though the promise is already settled. It has finished
    // by the end of this run, so the next one can read value.
    Run("p.then(v => { globalThis.value = v; })");
    EXPECT_EQ("1", Text(Run("value")));
}

// Shared between MakePromise, which overwrites it on each call, and the test, which settles it. It
// is at namespace scope because the callback is given no data pointer.
JSVM_Deferred parked = nullptr;

// Hands script a promise whose deferred it parks for the test to settle.
JSVM_Value MakePromise(JSVM_Env env, JSVM_CallbackInfo) {
    JSVM_Value promise = nullptr;
    OH_JSVM_CreatePromise(env, &parked, &promise);
    return promise;
}

// An async function suspended on a native promise must continue inside the resolving call.
TEST_F(JsvmPromise, AwaitingScriptResumesWhenNativeCodeSettles) {
    JSVM_CallbackStruct callback{MakePromise, nullptr};
    JSVM_Value function = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateFunction(env, "hostCall", SIZE_MAX, &callback, &function));
    SetGlobal("hostCall", function);
    // The function body runs synchronously up to the await, so hostCall has been called and parked
    // is set by the time Run returns. Only 'before' has been logged.
    Run("globalThis.log = [];"
        "(async () => { log.push('before'); const v = await hostCall(); log.push('after ' + v); })()");
    EXPECT_EQ("before", Text(Run("log.join()")));
    ASSERT_JSVM_OK(OH_JSVM_ResolveDeferred(env, parked, String("host value")));
    JSVM_Value log = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_GetNamedProperty(env, Global(), "log", &log));
    // Converting an array to text joins its elements with commas, so the whole log can be compared
    // as one string.
    EXPECT_EQ("before,after host value", Text(log));
}

// The promises are deliberately left unsettled, so destroying the environment is the only thing
// that can free what their deferreds hold.
TEST_F(JsvmPromise, UnsettledDeferredsGoWithTheirEnv) {
    JSVM_Env second = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateEnv(vm, 0, nullptr, &second));
    for (int i = 0; i < 3; ++i) {
        JSVM_Deferred deferred = nullptr;
        JSVM_Value promise = nullptr;
        ASSERT_JSVM_OK(OH_JSVM_CreatePromise(second, &deferred, &promise));
    }
    // LeakSanitizer checks that the three resolvers went with the env.
    EXPECT_JSVM_OK(OH_JSVM_DestroyEnv(second));
}

}  // namespace

namespace {

// The value is kept as text because the handle given to the handler is not valid for as long as
// the recorded event.
struct RejectEvent {
    JSVM_PromiseRejectEvent event;
    std::string value;
};
// The handler has no user data argument, so it reports here. A test must clear the list before
// installing the handler.
std::vector<RejectEvent> rejectEvents;

// Reads rejectInfo.value as text, through the API, as a handler on the platform would.
void RecordRejectEvent(JSVM_Env env, JSVM_PromiseRejectEvent event, JSVM_Value rejectInfo) {
    JSVM_Value value = nullptr;
    JSVM_Value promise = nullptr;
    JSVM_Value text = nullptr;
    bool isPromise = false;
    char buffer[64] = {0};
    size_t length = 0;
    // The calls are chained so that an event is recorded only if every step succeeds. A malformed
    // one therefore shows up in the test as a missing entry.
    if (OH_JSVM_GetNamedProperty(env, rejectInfo, "promise", &promise) == JSVM_OK &&
        OH_JSVM_IsPromise(env, promise, &isPromise) == JSVM_OK && isPromise &&
        OH_JSVM_GetNamedProperty(env, rejectInfo, "value", &value) == JSVM_OK &&
        OH_JSVM_CoerceToString(env, value, &text) == JSVM_OK &&
        OH_JSVM_GetValueStringUtf8(env, text, buffer, sizeof buffer, &length) == JSVM_OK) {
        rejectEvents.push_back({event, std::string(buffer, length)});
    }
}

// Expects exactly two events from three scripts: the rejection of p, then the late catch on it.
// The promise that resolves normally adds none.
TEST_F(JsvmPromise, ARejectionHandlerHearsOfRejectionsWithNoHandlerAndOfHandlersAddedLater) {
    rejectEvents.clear();
    // The handler is set on the VM, not on an environment.
    ASSERT_JSVM_OK(OH_JSVM_SetHandlerForPromiseReject(vm, RecordRejectEvent));
    Run("globalThis.p = Promise.reject(42)");
    Run("p.catch(() => {})");
    Run("Promise.resolve(1).then(() => {})");
    // An ASSERT, because the checks below index the first two entries.
    ASSERT_EQ(2u, rejectEvents.size());
    EXPECT_EQ(JSVM_PROMISE_REJECT_WITH_NO_HANDLER, rejectEvents[0].event);
    EXPECT_EQ("42", rejectEvents[0].value);
    EXPECT_EQ(JSVM_PROMISE_ADD_HANDLER_AFTER_REJECTED, rejectEvents[1].event);
    // Removed: nothing more is heard.
    ASSERT_JSVM_OK(OH_JSVM_SetHandlerForPromiseReject(vm, nullptr));
    // This rejection would have been the third event, so an unchanged count of 2 shows that
    // passing null removed the handler.
    Run("Promise.reject(7)");
    EXPECT_EQ(2u, rejectEvents.size());
}

}  // namespace
