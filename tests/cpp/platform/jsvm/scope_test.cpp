// Handle scopes: stack order, escaping, and what happens without one.
#include "jsvm_test_util.h"

namespace {

using JsvmScope = JsvmTest;

TEST_F(JsvmScope, ScopesCloseInnermostFirst) {
    JSVM_HandleScope outer = nullptr;
    JSVM_HandleScope inner = nullptr;
    // The opens use ASSERT, which leaves the test on failure, because the later lines are
    // meaningless with a null scope handle.
    ASSERT_JSVM_OK(OH_JSVM_OpenHandleScope(env, &outer));
    ASSERT_JSVM_OK(OH_JSVM_OpenHandleScope(env, &inner));
    // The refused close must leave the stack as it was: inner and outer both still close, in that
    // order, below.
    EXPECT_EQ(JSVM_HANDLE_SCOPE_MISMATCH, OH_JSVM_CloseHandleScope(env, outer));
    EXPECT_JSVM_OK(OH_JSVM_CloseHandleScope(env, inner));
    // The variable still holds the handle of a scope that is gone. A second close has to be
    // recognised as stale and must not take outer in its place, which the last line confirms by
    // closing outer successfully.
    EXPECT_EQ(JSVM_HANDLE_SCOPE_MISMATCH, OH_JSVM_CloseHandleScope(env, inner)) << "closed twice";
    EXPECT_JSVM_OK(OH_JSVM_CloseHandleScope(env, outer));
}

TEST_F(JsvmScope, PlainAndEscapableScopesAreNotInterchangeable) {
    JSVM_EscapableHandleScope escapable = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_OpenEscapableHandleScope(env, &escapable));
    // The cast gets past the compiler, so the refusal has to come from the runtime knowing which
    // kind of scope is on top. The escapable scope stays open and closes through its own function
    // next.
    EXPECT_EQ(JSVM_HANDLE_SCOPE_MISMATCH, OH_JSVM_CloseHandleScope(env, reinterpret_cast<JSVM_HandleScope>(escapable)));
    EXPECT_JSVM_OK(OH_JSVM_CloseEscapableHandleScope(env, escapable));
}

TEST_F(JsvmScope, AnEscapedValueOutlivesItsScopeAndEscapesOnlyOnce) {
    JSVM_EscapableHandleScope scope = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_OpenEscapableHandleScope(env, &scope));
    // Made after the scope was opened, so this handle ends with the scope; `escaped` is the one
    // that may be read afterwards.
    JSVM_Value inner = String("escaped");
    JSVM_Value escaped = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_EscapeHandle(env, scope, inner, &escaped));
    JSVM_Value again = nullptr;
    // One escape per scope is the limit, even for the same value, and the refusal does not stop
    // the scope from closing normally.
    EXPECT_EQ(JSVM_ESCAPE_CALLED_TWICE, OH_JSVM_EscapeHandle(env, scope, inner, &again));
    ASSERT_JSVM_OK(OH_JSVM_CloseEscapableHandleScope(env, scope));
    // Churn the handle stack where the inner scope was, then read the escaped handle.
    for (int i = 0; i < 100; ++i) {
        String("filler");
    }
    EXPECT_EQ("escaped", Utf8(escaped));
}

TEST_F(JsvmScope, ManyValuesInNestedScopesStayReadable) {
    // Each level keeps its values while deeper levels open and close.
    JSVM_HandleScope scopes[8] = {};
    JSVM_Value values[8] = {};
    for (int level = 0; level < 8; ++level) {
        ASSERT_JSVM_OK(OH_JSVM_OpenHandleScope(env, &scopes[level]));
        ASSERT_JSVM_OK(OH_JSVM_CreateInt32(env, level, &values[level]));
        // The 1000 fillers per level put about 8000 handles on the stack, so earlier handles must
        // stay valid while the storage behind them grows.
        for (int i = 0; i < 1000; ++i) {
            JSVM_Value filler = nullptr;
            ASSERT_JSVM_OK(OH_JSVM_CreateObject(env, &filler));
        }
    }
    // Going from 7 down to 0 keeps the closing order innermost first. Each value is read just
    // before its own scope closes, so level 0 is read after seven deeper scopes have gone.
    for (int level = 7; level >= 0; --level) {
        // No level is -1, so a read that succeeds without writing a result fails the comparison.
        int32_t read = -1;
        ASSERT_JSVM_OK(OH_JSVM_GetValueInt32(env, values[level], &read));
        EXPECT_EQ(level, read);
        ASSERT_JSVM_OK(OH_JSVM_CloseHandleScope(env, scopes[level]));
    }
}

// Builds its own VM instead of using the fixture, because it has to close the scope that came with
// the opened environment.
TEST(JsvmScopeRequired, ValueOperationsWithoutAnOpenScopeAreRefused) {
    VmWithEnv vm;
    vm.Open();
    ASSERT_JSVM_OK(OH_JSVM_CloseHandleScope(vm.env, vm.handleScope));
    // That scope is closed now; clearing the field keeps vm.Close() from seeing a handle that is
    // no longer valid.
    vm.handleScope = nullptr;
    JSVM_Value value = nullptr;
    EXPECT_EQ(JSVM_HANDLE_SCOPE_MISMATCH, OH_JSVM_CreateObject(vm.env, &value));
    EXPECT_EQ(JSVM_HANDLE_SCOPE_MISMATCH, OH_JSVM_GetGlobal(vm.env, &value));
    // Even undefined, which needs no new object, is handed out through a handle and so needs an
    // open scope.
    EXPECT_EQ(JSVM_HANDLE_SCOPE_MISMATCH, OH_JSVM_GetUndefined(vm.env, &value));
    vm.Close();
}

// A callback that opens scopes and returns without closing them.
JSVM_Value LeakScopes(JSVM_Env env, JSVM_CallbackInfo) {
    JSVM_HandleScope scope = nullptr;
    OH_JSVM_OpenHandleScope(env, &scope);
    JSVM_EscapableHandleScope escapable = nullptr;
    OH_JSVM_OpenEscapableHandleScope(env, &escapable);
    JSVM_Value result = nullptr;
    OH_JSVM_CreateStringUtf8(env, "made in a leaked scope", SIZE_MAX, &result);
    // The result's handle belongs to the innermost leaked scope and was not escaped, yet the
    // caller must still receive the string.
    return result;
}

// A callback that tries to close the scope its caller opened.
JSVM_HandleScope callerScope = nullptr;
// Hands the status of the attempted close back to script as a number, so the test can read it as
// the call's result.
JSVM_Value CloseCallerScope(JSVM_Env env, JSVM_CallbackInfo) {
    JSVM_Value status = nullptr;
    // The close is an argument, so it is attempted before the number is made. callerScope must
    // have been set by the test before script calls this.
    OH_JSVM_CreateInt32(env, OH_JSVM_CloseHandleScope(env, callerScope), &status);
    return status;
}

TEST_F(JsvmScope, ACallbackOwnsOnlyTheScopesItOpens) {
    JSVM_CallbackStruct leak{LeakScopes, nullptr};
    JSVM_CallbackStruct closeCaller{CloseCallerScope, nullptr};
    JSVM_Value function = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateFunction(env, "leak", SIZE_MAX, &leak, &function));
    SetGlobal("leak", function);
    ASSERT_JSVM_OK(OH_JSVM_CreateFunction(env, "closeCaller", SIZE_MAX, &closeCaller, &function));
    SetGlobal("closeCaller", function);

    // Opened before the scripts run, so it is the innermost scope at the moment each callback is
    // entered.
    ASSERT_JSVM_OK(OH_JSVM_OpenHandleScope(env, &callerScope));
    // The leaked scopes are closed when the callback returns; its result survives.
    EXPECT_EQ("made in a leaked scope|made in a leaked scope", Text(Run("leak() + '|' + leak()")));
    EXPECT_EQ(std::to_string(JSVM_HANDLE_SCOPE_MISMATCH), Text(Run("closeCaller()")));
    // So the caller's scope is still the innermost one.
    EXPECT_JSVM_OK(OH_JSVM_CloseHandleScope(env, callerScope));
}

}  // namespace
