#include "values/plain_json_text.h"

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The code unit of the escape \uXXXX whose 'u' is at text[at]; -1 when it is not one.
long escapedUnit(const std::string& text, size_t at) {
    if (at + 4 >= text.size() || text[at] != 'u') {
        return -1;
    }
    long unit = 0;
    for (size_t i = at + 1; i <= at + 4; ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0) {
            return -1;
        }
        unit = unit * 16 + digit;
    }
    return unit;
}

}  // namespace

void replaceLoneSurrogateEscapes(std::string& text) {
    // UTF-8 continuation and lead bytes are all 0x80 or more, so a backslash byte is
    // always a backslash character.
    for (size_t i = text.find('\\'); i != std::string::npos; i = text.find('\\', i)) {
        const long unit = escapedUnit(text, i + 1);
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            text.replace(i + 2, 4, "fffd");
            i += 6;
        } else {
            // Any other escape: \" \\ \/ \b \f \n \r \t take two bytes, \uXXXX six; the
            // four digits hold no backslash, so skipping two is enough.
            i += 2;
        }
    }
}
