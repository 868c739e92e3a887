// Compiling and running scripts.
#include <vector>

#include "jsvm_test_util.h"

namespace {

using JsvmScript = JsvmTest;

TEST_F(JsvmScript, CompletionValues) {
    // The empty source completes with undefined. The last row writes three characters as script
    // escapes and expects their 2 + 3 + 4 = 9 UTF-8 bytes back.
    struct Case {
        const char* source;
        const char* text;
    } cases[] = {
        {"1 + 2", "3"},
        {"'a' + 'b'", "ab"},
        {"var x = 5; x * x", "25"},
        {"(function () { return this === globalThis; })()", "true"},
        {"[1, 2, 3].length", "3"},
        {"", "undefined"},
        {"'\\u00e9\\u4e2d\\u{1F600}'", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
    };
    // The rows share one environment, so the global `x` of the third row stays defined afterwards;
    // later rows do not use it.
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, Text(Run(c.source))) << c.source;
    }
}

// The source ends in a name that takes three bytes but is one UTF-16 unit, so mixing up the two
// ways of counting would cut the source short and change the result.
TEST_F(JsvmScript, MultiByteSourceIsTakenWhole) {
    // Multi-byte characters in identifiers and strings, at the very end of the source.
    EXPECT_EQ("\xE4\xB8\xAD\xE6\x96\x87", Text(Run("var \xE5\x90\x8D = '\xE4\xB8\xAD\xE6\x96\x87'; \xE5\x90\x8D")));
}

// The last two rows are syntax errors, found before anything runs, while the others throw during
// the run. TryRun reports both kinds with the same status.
TEST_F(JsvmScript, ThrowsLeaveTheExceptionPending) {
    struct Case {
        const char* source;
        const char* exception;
    } cases[] = {
        {"throw new TypeError('bad')", "TypeError: bad"},
        {"throw 42", "42"},
        {"undefinedFunction()", "ReferenceError: undefinedFunction is not defined"},
        {"({}).x.y", "TypeError: Cannot read properties of undefined (reading 'y')"},
        {"function (", "SyntaxError: Function statements require a function name"},
        {"let a = 1; let a = 2;", "SyntaxError: Identifier 'a' has already been declared"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JSVM_PENDING_EXCEPTION, TryRun(c.source)) << c.source;
        // Taking the exception also clears it; left pending, it would block the script of the next
        // row.
        EXPECT_EQ(c.exception, Text(TakeException())) << c.source;
    }
}

TEST_F(JsvmScript, APendingExceptionBlocksScriptUntilTaken) {
    EXPECT_EQ(JSVM_PENDING_EXCEPTION, TryRun("throw new Error('first')"));
    JSVM_Value source = String("'second'");
    JSVM_Script script = nullptr;
    // Compiling is already refused, before there is a script to run.
    EXPECT_EQ(JSVM_PENDING_EXCEPTION, OH_JSVM_CompileScript(env, source, nullptr, 0, false, nullptr, &script));
    // The refused compile must not have replaced the first exception. Once it is taken, scripts
    // run again.
    EXPECT_EQ("Error: first", Text(TakeException()));
    EXPECT_EQ("second", Text(Run("'second'")));
}

TEST_F(JsvmScript, OriginNamesTheScriptInStackTraces) {
    JSVM_Value source = String("\n\n(function where() { return new Error('here').stack; })()");
    JSVM_ScriptOrigin origin{nullptr, "app/main.js", 10, 0};
    JSVM_Script script = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CompileScriptWithOrigin(env, source, nullptr, 0, true, nullptr, &origin, &script));
    JSVM_Value stack = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_RunScript(env, script, &stack));
    // Line 3 of the source, shifted by the line offset.
    EXPECT_NE(std::string::npos, Text(stack).find("at where (app/main.js:13:")) << Text(stack);
}

TEST_F(JsvmScript, ScriptsRunInTheirEnvironmentAndMayRunTwice) {
    // Each run adds one to a global that starts out missing, so `count` tells how many times the
    // script has run in this environment.
    JSVM_Value source = String("globalThis.count = (globalThis.count || 0) + 1");
    JSVM_Script script = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CompileScript(env, source, nullptr, 0, false, nullptr, &script));
    JSVM_Value result = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_RunScript(env, script, &result));
    // The result pointer is optional. The run must still take effect, which the count of 2 shows.
    ASSERT_JSVM_OK(OH_JSVM_RunScript(env, script, nullptr));
    EXPECT_EQ("2", Text(Run("count")));
}

TEST_F(JsvmScript, UnusableCodeCacheIsRejectedAndTheScriptStillCompiles) {
    // The bytes are non-null and have a true length, so they pass the argument checks and are
    // turned down as cache content.
    const std::vector<uint8_t> garbage(64, 0xAB);
    JSVM_Value source = String("6 * 7");
    JSVM_Script script = nullptr;
    // Starts false so that the call itself has to report the rejection. Rejection is not a
    // failure: the status is still OK and the script is usable.
    bool rejected = false;
    ASSERT_JSVM_OK(OH_JSVM_CompileScript(env, source, garbage.data(), garbage.size(), false, &rejected, &script));
    EXPECT_TRUE(rejected);
    JSVM_Value result = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_RunScript(env, script, &result));
    EXPECT_EQ("42", Text(result));
}

TEST_F(JsvmScript, CompileArgumentsAreChecked) {
    JSVM_Script script = nullptr;
    // 2^40 does not fit in a 32-bit line number, so it must be refused instead of being cut down
    // to 0. The shift needs a 64-bit size_t.
    JSVM_ScriptOrigin hugeOffset{nullptr, "x.js", size_t{1} << 40, 0};
    const uint8_t byte = 0;
    EXPECT_EQ(JSVM_STRING_EXPECTED, OH_JSVM_CompileScript(env, Number(1), nullptr, 0, false, nullptr, &script));
    EXPECT_EQ(JSVM_INVALID_ARG,
              OH_JSVM_CompileScriptWithOrigin(env, String("1"), nullptr, 0, false, nullptr, &hugeOffset, &script));
    // A cache pointer with length 0 is refused, whereas a null pointer with length 0, as on the
    // other calls, means there is no cache.
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_CompileScript(env, String("1"), &byte, 0, false, nullptr, &script));
    EXPECT_EQ(JSVM_INVALID_ARG, OH_JSVM_RunScript(env, nullptr, nullptr));
}

}  // namespace
