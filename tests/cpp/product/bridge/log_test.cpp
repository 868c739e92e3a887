/*
 * Checks the log macros and OH_LOG_Print by reading back the lines they write and comparing them
 * whole. KESTREL_CALL and KESTREL_SCRIPT_CALL run a call, turn its status into true for 0 and
 * false otherwise, and log a failure with the thread id, status, source text and place. Each test
 * marks the end of the log first and looks only at what follows.
 */
#include "common/log.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "support/log_file.h"

namespace {

// Returns the status it is given, so a test can choose the outcome. Its name appears in the logged
// call text, which is what the tests search for.
int failingCall(int status) {
    return status;
}

TEST(Log, FailedCallWritesThreadStatusCallTextFileAndLine) {
    size_t from = testlog::mark();
    // A successful call must write nothing: the single line counted below belongs to the failing
    // call.
    EXPECT_TRUE(KESTREL_CALL(failingCall(0)));
    // Holds the number of the line directly below, so nothing may be put between this line and the
    // call.
    int line = __LINE__ + 1;
    EXPECT_FALSE(KESTREL_CALL(failingCall(9)));

    auto found = testlog::since(from, "failingCall");
    ASSERT_EQ(found.size(), 1u);
    std::string expected = "E 00000/JS_RUNTIME: [OrvoAppRuntime][" + std::to_string(syscall(SYS_gettid)) +
                           "] 9 <- failingCall(9) at " + __FILE__ + ":" + std::to_string(line);
    EXPECT_EQ(found[0], expected);
}

// A call that runs script code: its pending-exception status (10) is the script's own,
// handed on by the caller, and written at level info; any other failure at level error.
TEST(Log, ScriptCallWritesAPendingExceptionBelowErrorLevel) {
    struct Case {
        int status;
        const char* level;
    } cases[] = {{10, "I"}, {9, "E"}, {1, "E"}};
    for (const Case& c : cases) {
        size_t from = testlog::mark();
        EXPECT_TRUE(KESTREL_SCRIPT_CALL(failingCall(0)));
        int line = __LINE__ + 1;
        // The macro logs the source text of the call, so the line shows "c.status" as written,
        // with its value only in the status field.
        EXPECT_FALSE(KESTREL_SCRIPT_CALL(failingCall(c.status)));
        auto found = testlog::since(from, "failingCall");
        ASSERT_EQ(found.size(), 1u) << c.status;
        EXPECT_EQ(found[0], std::string(c.level) + " 00000/JS_RUNTIME: [OrvoAppRuntime][" +
                                std::to_string(syscall(SYS_gettid)) + "] " + std::to_string(c.status) +
                                " <- failingCall(c.status) at " + __FILE__ + ":" + std::to_string(line));
    }
}

TEST(Log, PrefixedLineCarriesThreadIdThenTheMessageArguments) {
    size_t from = testlog::mark();
    KESTREL_LOG("get runtime failed: %{public}d", 7);
    KESTREL_LOG("ctx: 0x%{public}016x secret %{private}s", 0xabcU, "hidden");
    KESTREL_LOG_BARE("NAPICallback failed missing function context");
    auto all = testlog::lines();
    // The mark is a count of lines, so it also serves as the index of the first new line. The size
    // is asserted before anything is indexed.
    ASSERT_EQ(all.size(), from + 3);
    std::string prefix = "E 00000/JS_RUNTIME: [OrvoAppRuntime][" + std::to_string(syscall(SYS_gettid)) + "] ";
    EXPECT_EQ(all[from], prefix + "get runtime failed: 7");
    // 0xabc is padded with zeros to 16 digits, while the private argument is replaced by a
    // placeholder.
    EXPECT_EQ(all[from + 1], prefix + "ctx: 0x0000000000000abc secret <private>");
    // The bare form leaves out both the bracketed name and the thread id.
    EXPECT_EQ(all[from + 2], "E 00000/JS_RUNTIME: NAPICallback failed missing function context");
}

TEST(Log, OnlyConversionsFlaggedPublicShowTheirValue) {
    struct Case {
        const char* what;
        std::string line;
        std::string expected;
    };
    // Each case's format is a literal so that the format check sees it.
    const size_t from = testlog::mark();
    OH_LOG_Print(LOG_APP, LOG_ERROR, 0, "T", "a %{public}d b %{public}s", 1, "shown");
    OH_LOG_Print(LOG_APP, LOG_ERROR, 0, "T", "a %d b %s", 1, "hidden");
    OH_LOG_Print(LOG_APP, LOG_ERROR, 0, "T", "a %{private}d b %{private}s", 1, "hidden");
    // Width and precision still apply after the flag: 2.5 in a field of five becomes two spaces
    // and "2.5". The double percent sign takes no argument.
    OH_LOG_Print(LOG_APP, LOG_ERROR, 0, "T", "%{public}5.1f|%.2f|%%", 2.5, 1.5);
    // The hidden long still has to be taken off the argument list at its full size, or the
    // character after it would be misread.
    OH_LOG_Print(LOG_APP, LOG_ERROR, 0, "T", "%{public}lu then %lx then %{public}c", 7UL, 255UL, 'z');
    const std::vector<std::string> all = testlog::lines();
    ASSERT_EQ(all.size(), from + 5);
    const Case cases[] = {
        {"public", all[from], "E 00000/T: a 1 b shown"},
        {"no flag", all[from + 1], "E 00000/T: a <private> b <private>"},
        {"private", all[from + 2], "E 00000/T: a <private> b <private>"},
        {"floats and percent signs", all[from + 3], "E 00000/T:   2.5|<private>|%"},
        {"length modifiers", all[from + 4], "E 00000/T: 7 then <private> then z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.line, c.expected) << c.what;
    }
}

}  // namespace
