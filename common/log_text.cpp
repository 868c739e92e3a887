/*
 * Copies text byte by byte, replacing control characters and Unicode line breaks with printable
 * ASCII escapes. oneLine looks ahead one or two bytes for the multi-byte cases; escapeByte spells
 * the single-byte ones.
 */
#include "common/log_text.h"

#include <cstdio>

namespace kestrel {

namespace {

void escapeByte(std::string& out, unsigned char c) {
    switch (c) {
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default: {
            char escape[8];
            // ESC gives "\x1b": four characters and the terminator, within the 8 bytes.
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        }
    }
}

}  // namespace

std::string oneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const size_t size = text.size();
    for (size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            escapeByte(out, c);
            continue;
        }
        // C1 controls, NEL among them: U+0080..U+009F, C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < size) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                char escape[8];
                // After C2 the second byte equals the code point, so NEL (C2 85) becomes "\x85".
                std::snprintf(escape, sizeof escape, "\\x%02x", next);
                out += escape;
                ++i;
                continue;
            }
        }
        // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR: E2 80 A8, E2 80 A9.
        if (c == 0xE2 && i + 2 < size && static_cast<unsigned char>(text[i + 1]) == 0x80) {
            const auto last = static_cast<unsigned char>(text[i + 2]);
            if (last == 0xA8 || last == 0xA9) {
                out += last == 0xA8 ? "\\u2028" : "\\u2029";
                // Skips the two trailing bytes; the loop's own step passes the E2.
                i += 2;
                continue;
            }
        }
        // A C2 or E2 cut off by the end of the text also lands here, unchanged.
        out += static_cast<char>(c);
    }
    return out;
}

}  // namespace kestrel
