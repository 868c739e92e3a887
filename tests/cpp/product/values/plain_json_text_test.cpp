// The JSON text of a plain value carries each lone surrogate as U+FFFD, as a value read
// piece by piece does, and nothing else of the text changes.
#include "values/plain_json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* text;
    const char* expected;
};

TEST(PlainJsonText, LoneSurrogateEscapesBecomeReplacementCharactersAndNothingElseChanges) {
    const Case cases[] = {
        {R"(["\ud800"])", R"(["\ufffd"])"},
        {R"(["\udfff","\uDBFF"])", R"(["\ufffd","\ufffd"])"},
        {R"({"k\udc00":"a\ud83db"})", R"({"k\ufffd":"a\ufffdb"})"},
        // An escaped backslash followed by text that looks like an escape.
        {R"(["\\ud800"])", R"(["\\ud800"])"},
        {R"(["\\\ud800"])", R"(["\\\ufffd"])"},
        {R"(["\\\\ud800"])", R"(["\\\\ud800"])"},
        // Escapes of other units, and short or broken ones at the end.
        {R"(["\u0000\u001f\u2028\ud7ff\ue000"])", R"(["\u0000\u001f\u2028\ud7ff\ue000"])"},
        {R"(["\"\n\t"])", R"(["\"\n\t"])"},
        {R"(\ud80)", R"(\ud80)"},
        {R"(\u)", R"(\u)"},
        {R"(\)", R"(\)"},
        {"", ""},
        // UTF-8 text around an escape is left as it is.
        {"[\"\xF0\x9F\x98\x80\\ud800\xC3\xA9\"]", "[\"\xF0\x9F\x98\x80\\ufffd\xC3\xA9\"]"},
    };
    for (const Case& c : cases) {
        std::string text(c.text);
        replaceLoneSurrogateEscapes(text);
        EXPECT_EQ(text, c.expected) << "from " << c.text;
    }
}

}  // namespace
