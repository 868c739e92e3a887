// Errors and the pending exception.
#include <functional>

#include "jsvm_test_util.h"

namespace {

using JsvmError = JsvmTest;

// Throws from native code, takes the exception and lets script describe it. A null code leaves the
// property out, while an empty code still creates it: the third row reads "empty code||true", with
// nothing between the bars. The last row checks that code and message both pass through as UTF-8.
TEST_F(JsvmError, ThrowErrorCarriesItsCodeWhenGiven) {
    struct Case {
        const char* code;
        const char* message;
        const char* seen;  // message|code|instanceof Error
    } cases[] = {
        {"E_ONE", "first", "first|E_ONE|true"},
        {nullptr, "no code", "no code|no code property|true"},
        {"", "empty code", "empty code||true"},
        {"\xE7\xA0\x81", "\xE6\xB6\x88\xE6\x81\xAF", "\xE6\xB6\x88\xE6\x81\xAF|\xE7\xA0\x81|true"},
    };
    for (const Case& c : cases) {
        ASSERT_JSVM_OK(OH_JSVM_ThrowError(env, c.code, c.message));
        // Taking the exception also clears it; with it still pending, the Run below would be
        // refused.
        SetGlobal("e", TakeException());
        EXPECT_EQ(c.seen,
                  Text(Run("[e.message, 'code' in e ? e.code : 'no code property', e instanceof Error].join('|')")))
            << c.message;
    }
}

// The error comes back as an ordinary value, so nothing may be pending until somebody throws it.
TEST_F(JsvmError, CreateErrorMakesAnErrorWithoutThrowingIt) {
    JSVM_Value error = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateError(env, String("E_MADE"), String("made"), &error));
    bool pending = true;
    ASSERT_JSVM_OK(OH_JSVM_IsExceptionPending(env, &pending));
    EXPECT_FALSE(pending);
    bool isError = false;
    ASSERT_JSVM_OK(OH_JSVM_IsError(env, error, &isError));
    EXPECT_TRUE(isError);
    SetGlobal("e", error);
    EXPECT_EQ("made|E_MADE", Text(Run("e.message + '|' + e.code")));

    // The code is optional, and passing null must leave no property at all, not one set to
    // undefined; 'code' in e tells the two apart.
    ASSERT_JSVM_OK(OH_JSVM_CreateError(env, nullptr, String("no code"), &error));
    SetGlobal("e", error);
    EXPECT_EQ("false", Text(Run("'code' in e")));

    // A handle of the wrong type gives JSVM_STRING_EXPECTED for message and code alike, whereas a
    // null message gives JSVM_INVALID_ARG.
    EXPECT_EQ(JSVM_STRING_EXPECTED, OH_JSVM_CreateError(env, nullptr, Number(1), &error));
    EXPECT_EQ(JSVM_STRING_EXPECTED, OH_JSVM_CreateError(env, Number(1), String("m"), &error));
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_CreateError(env, nullptr, nullptr, &error));
}

TEST_F(JsvmError, TypeAndRangeErrorsAreMadeOfTheirOwnConstructors) {
    using Make = JSVM_Status (*)(JSVM_Env, JSVM_Value, JSVM_Value, JSVM_Value*);
    // Holds the engine function itself, so both constructors go through the same checks.
    struct Case {
        Make make;
        const char* seen;  // constructor name|message|code|instanceof Error
    } cases[] = {
        {OH_JSVM_CreateTypeError, "TypeError|typed|E_T|true"},
        {OH_JSVM_CreateRangeError, "RangeError|ranged|E_T|true"},
    };
    for (const Case& c : cases) {
        JSVM_Value error = nullptr;
        // The first letter of the expected text picks the message: "TypeError|..." starts with T
        // and gets "typed", the other row gets "ranged". A row for a further constructor would
        // need this choice extended.
        ASSERT_JSVM_OK(c.make(env, String("E_T"), String(c.seen[0] == 'T' ? "typed" : "ranged"), &error));
        SetGlobal("e", error);
        EXPECT_EQ(c.seen, Text(Run("[e.constructor.name, e.message, e.code, e instanceof Error].join('|')")));
    }
    JSVM_Value error = nullptr;
    EXPECT_EQ(JSVM_STRING_EXPECTED, OH_JSVM_CreateTypeError(env, nullptr, Run("1"), &error));
}

TEST_F(JsvmError, ThePendingExceptionIsTakenOnce) {
    JSVM_Value taken = nullptr;
    // Taking when nothing is pending succeeds and yields undefined, so callers need not ask first.
    ASSERT_JSVM_OK(OH_JSVM_GetAndClearLastException(env, &taken));
    EXPECT_EQ("undefined", Text(taken)) << "nothing pending";
    ASSERT_JSVM_OK(OH_JSVM_Throw(env, String("thrown")));
    bool pending = false;
    ASSERT_JSVM_OK(OH_JSVM_IsExceptionPending(env, &pending));
    EXPECT_TRUE(pending);
    ASSERT_JSVM_OK(OH_JSVM_GetAndClearLastException(env, &taken));
    EXPECT_EQ("thrown", Text(taken));
    ASSERT_JSVM_OK(OH_JSVM_IsExceptionPending(env, &pending));
    EXPECT_FALSE(pending);
}

// Runs the refused calls twice, with an exception pending and then without. The second pass proves
// that the pending exception alone caused the refusals, not a bad argument. The handles are made
// up front because Run could not compile anything once the exception is pending.
TEST_F(JsvmError, OperationsThatMayRunScriptWaitForThePendingExceptionToBeTaken) {
    JSVM_Value object = Run("({ a: 1 })");
    // An ordinary function, not an arrow function: it has a prototype, so Instanceof succeeds in
    // the second pass.
    JSVM_Value function = Run("(function F() { return 1; })");
    // Used as script source, property key, property value and error message in turn.
    JSVM_Value source = String("1");
    JSVM_Value value = nullptr;
    JSVM_Script script = nullptr;
    JSVM_Deferred deferred = nullptr;
    bool flag = false;
    struct Case {
        const char* what;
        std::function<JSVM_Status()> call;
    } refused[] = {
        {"CompileScript", [&] { return OH_JSVM_CompileScript(env, source, nullptr, 0, false, nullptr, &script); }},
        {"CallFunction", [&] { return OH_JSVM_CallFunction(env, object, function, 0, nullptr, &value); }},
        {"GetProperty", [&] { return OH_JSVM_GetProperty(env, object, source, &value); }},
        {"SetNamedProperty", [&] { return OH_JSVM_SetNamedProperty(env, object, "b", source); }},
        {"GetElement", [&] { return OH_JSVM_GetElement(env, object, 0, &value); }},
        {"DefineProperties", [&] { return OH_JSVM_DefineProperties(env, object, 0, nullptr); }},
        {"GetAllPropertyNames",
         [&] {
             return OH_JSVM_GetAllPropertyNames(env, object, JSVM_KEY_OWN_ONLY, JSVM_KEY_ALL_PROPERTIES,
                                                JSVM_KEY_KEEP_NUMBERS, &value);
         }},
        {"Instanceof", [&] { return OH_JSVM_Instanceof(env, object, function, &flag); }},
        {"CoerceToString", [&] { return OH_JSVM_CoerceToString(env, object, &value); }},
        {"CreatePromise", [&] { return OH_JSVM_CreatePromise(env, &deferred, &value); }},
        {"Throw", [&] { return OH_JSVM_Throw(env, object); }},
        {"ThrowError", [&] { return OH_JSVM_ThrowError(env, nullptr, "again"); }},
    };
    // Calls that run no script, and so must keep working while an exception waits.
    struct Allowed {
        const char* what;
        std::function<JSVM_Status()> call;
    } allowed[] = {
        {"CreateObject", [&] { return OH_JSVM_CreateObject(env, &value); }},
        {"Typeof",
         [&] {
             JSVM_ValueType type;
             return OH_JSVM_Typeof(env, object, &type);
         }},
        {"GetValueStringUtf8",
         [&] {
             size_t length = 0;
             return OH_JSVM_GetValueStringUtf8(env, source, nullptr, 0, &length);
         }},
        {"CreateError", [&] { return OH_JSVM_CreateError(env, nullptr, source, &value); }},
        {"IsExceptionPending", [&] { return OH_JSVM_IsExceptionPending(env, &flag); }},
    };
    ASSERT_JSVM_OK(OH_JSVM_ThrowError(env, "E_FIRST", "first"));
    for (const Case& c : refused) {
        EXPECT_EQ(JSVM_PENDING_EXCEPTION, c.call()) << c.what;
    }
    for (const Allowed& c : allowed) {
        EXPECT_EQ(JSVM_OK, c.call()) << c.what;
    }
    // The first exception is still the one pending.
    EXPECT_EQ("Error: first", Text(TakeException()));
    for (const Case& c : refused) {
        EXPECT_EQ(JSVM_OK, c.call()) << c.what;
        JSVM_Value ignored = nullptr;
        // The Throw and ThrowError rows succeed by leaving an exception pending, which would make
        // the next call refuse. For the other rows there is nothing to take and the call is
        // harmless.
        OH_JSVM_GetAndClearLastException(env, &ignored);
    }
    // Filled by the CreatePromise row of the second pass; settling it finishes the promise that
    // row created.
    ASSERT_JSVM_OK(OH_JSVM_ResolveDeferred(env, deferred, object));
}

}  // namespace
