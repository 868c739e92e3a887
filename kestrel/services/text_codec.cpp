/*
 * Converts between raw bytes, UTF-8 text and base64, holding no state between calls. decodeUtf8
 * and utf8FromLatin1 both write their characters through appendUtf8, while latin1FromUtf8 goes the
 * opposite way and yields the one-byte-per-character form that base64Encode takes as input. The
 * functions that can fail clear their output before filling it, and a failure partway leaves there
 * what was already converted, so callers should use it only after true.
 */
#include "services/text_codec.h"

namespace textcodec {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Does not check cp: callers must pass no surrogate and nothing above 0x10FFFF. For example, 0xE9
// becomes C3 A9, and kReplacement becomes EF BF BD.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    // This covers '=' too, so padding that base64Decode has not stripped makes the decode fail.
    return -1;
}

bool isAsciiWhitespace(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

}  // namespace

bool decodeUtf8(const uint8_t* bytes, size_t size, bool fatal, bool ignoreBOM, std::string& out) {
    out.clear();
    out.reserve(size);
    size_t i = 0;
    if (!ignoreBOM && size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        i = 3;
    }
    uint32_t cp = 0;
    int needed = 0;
    int seen = 0;
    uint8_t lower = 0x80;
    uint8_t upper = 0xBF;
    while (i < size) {
        const uint8_t b = bytes[i];
        if (needed == 0) {
            ++i;
            if (b <= 0x7F) {
                // C0 and C1 match no branch below, because they could only begin overlong forms:
                // C1 BF would spell 0x7F.
                out += static_cast<char>(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
                cp = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                // The narrowed range applies to the second byte only. After E0 it shuts out
                // overlong forms (E0 9F BF would be 0x7FF), after ED the surrogates (ED A0 80
                // would be 0xD800).
                lower = b == 0xE0 ? 0xA0 : 0x80;
                upper = b == 0xED ? 0x9F : 0xBF;
                needed = 2;
                cp = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                // Likewise, F0 8F BF BF would be an overlong 0xFFFF, and F4 90 80 80 would be
                // 0x110000, past the last code point.
                lower = b == 0xF0 ? 0x90 : 0x80;
                upper = b == 0xF4 ? 0x8F : 0xBF;
                needed = 3;
                cp = b & 0x07;
            } else {
                if (fatal) {
                    return false;
                }
                appendUtf8(out, kReplacement);
            }
            continue;
        }
        if (b < lower || b > upper) {
            // The sequence ends before this byte, which starts over unconsumed.
            needed = seen = 0;
            cp = 0;
            lower = 0x80;
            upper = 0xBF;
            if (fatal) {
                return false;
            }
            // E2 82 41 gives one U+FFFD, then 'A'. With needed back at 0, the next pass consumes
            // the byte, so the loop always advances.
            appendUtf8(out, kReplacement);
            continue;
        }
        ++i;
        lower = 0x80;
        upper = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        if (++seen == needed) {
            appendUtf8(out, cp);
            needed = seen = 0;
            cp = 0;
        }
    }
    // Input that ends inside a sequence gives a single U+FFFD, however many of its bytes had
    // arrived.
    if (needed != 0) {
        if (fatal) {
            return false;
        }
        appendUtf8(out, kReplacement);
    }
    return true;
}

bool latin1FromUtf8(const std::string& text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        // Only leads C2 and C3 encode 0x80 to 0xFF: C3 A9 gives (3 << 6) | 0x29 = 0xE9. The second
        // byte is taken on trust, so text must be well-formed.
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else if ((b == 0xC2 || b == 0xC3) && i + 1 < text.size()) {
            const auto next = static_cast<uint8_t>(text[++i]);
            out += static_cast<char>(((b & 0x1F) << 6) | (next & 0x3F));
        } else {
            return false;
        }
    }
    return true;
}

std::string utf8FromLatin1(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        // Without the cast, a platform with signed char would turn byte 0xE9 into a huge code
        // point.
        appendUtf8(out, static_cast<uint8_t>(c));
    }
    return out;
}

std::string base64Encode(const std::string& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                           static_cast<uint8_t>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        // One byte fills two digits, the second padded with zero bits: "M" (0x4D) gives 19 and 16,
        // so "TQ==".
        const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

bool base64Decode(const std::string& text, std::string& out) {
    std::string data;
    data.reserve(text.size());
    for (char c : text) {
        if (!isAsciiWhitespace(c)) {
            data += c;
        }
    }
    // Padding counts only when it completes a group of four: "TQ==" and "TQ" both decode, "TQ="
    // fails at its '='.
    if (data.size() % 4 == 0 && !data.empty() && data.back() == '=') {
        data.pop_back();
        if (!data.empty() && data.back() == '=') {
            data.pop_back();
        }
    }
    // A lone last digit carries 6 bits, too few for a byte.
    if (data.size() % 4 == 1) {
        return false;
    }
    out.clear();
    out.reserve(data.size() / 4 * 3 + 2);
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : data) {
        const int value = base64Value(c);
        if (value < 0) {
            return false;
        }
        // At most 12 bits are pending; older ones shift out of the unsigned buffer harmlessly. For
        // "TQ", (19 << 6) | 16 = 1232, and 1232 >> 4 = 77, 'M'. The 4 bits left over are dropped
        // unchecked, so "TR" decodes to 'M' as well.
        buffer = (buffer << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return true;
}

size_t decodedUnitsAtLeast(const uint8_t* bytes, size_t size, bool ignoreBOM) {
    size_t units = 0;
    for (size_t i = 0; i < size; ++i) {
        // A four-byte character counts once here though it takes two UTF-16 units, which keeps the
        // result a lower bound.
        units += (bytes[i] & 0xC0) != 0x80 ? 1 : 0;
    }
    const bool bom = size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
    // The mark's own EF was counted, so units is at least 1 and the subtraction cannot wrap.
    return bom && !ignoreBOM ? units - 1 : units;
}

}  // namespace textcodec
