/*
 * Expands a printf-style format in one pass from left to right, hiding values that the format does
 * not mark as public. Literal text is copied through, while each conversion is rebuilt as an
 * ordinary printf spec without its brace flag. The argument is then read with the type that the
 * length and conversion letters call for, and vsnprintf renders it through appendFormatted. All
 * reads share one argument list, so each must take the right type in format order, or the later
 * values go wrong.
 */
#include "hilog_format.h"

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace hilog {
namespace {

// None, HH and H all lead to the int reads below, since variadic arguments narrower than int
// arrive promoted.
enum class Length { None, HH, H, L, LL, J, Z, T, BigL };

// Formats into a stack buffer first and uses the heap only for longer results. A negative result
// from vsnprintf appends nothing.
void appendFormatted(std::string& out, const char* spec, ...) {
    va_list ap;
    va_start(ap, spec);
    char small[256];
    va_list copy;
    // The first vsnprintf uses up the list it is given, so it gets a copy and ap stays at the
    // start for a second pass.
    va_copy(copy, ap);
    int n = std::vsnprintf(small, sizeof small, spec, copy);
    va_end(copy);
    // n leaves out the terminator: 255 characters still fit in small, 256 do not.
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
    } else if (n >= 0) {
        // One extra byte takes the terminator and is cut off again: for n = 300, 301 bytes are
        // allocated and 300 kept.
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(&big[0], big.size(), spec, ap);
        big.resize(static_cast<size_t>(n));
        out += big;
    }
    va_end(ap);
}

bool isFlag(char c) {
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

}  // namespace

std::string formatMessage(const char* fmt, va_list args) {
    std::string out;
    if (fmt == nullptr) {
        return out;
    }
    va_list ap;
    // Reads go through a copy, so the caller's list is not advanced here and the caller still ends
    // its own.
    va_copy(ap, args);
    const char* p = fmt;
    while (*p != '\0') {
        if (*p != '%') {
            const char* next = std::strchr(p, '%');
            size_t n = next ? static_cast<size_t>(next - p) : std::strlen(p);
            out.append(p, n);
            p += n;
            continue;
        }
        // start stays on the '%' so that an incomplete or unknown conversion can be copied out as
        // written.
        const char* start = p++;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        // As on the platform, only a conversion flagged "{public}" shows its value;
        // "{private}" and no flag at all print "<private>".
        bool isPrivate = true;
        if (*p == '{') {
            const char* close = std::strchr(p, '}');
            if (close == nullptr) {
                out.append(start);
                break;
            }
            // The comparison includes the closing brace, so only the exact flag counts as public;
            // any other text in braces hides the value.
            isPrivate = std::strncmp(p, "{public}", 8) != 0;
            p = close + 1;
        }
        // Rebuild the conversion without the privacy flag for vsnprintf.
        std::string spec = "%";
        int width = -1;
        int precision = -1;
        bool starWidth = false;
        bool starPrecision = false;
        while (isFlag(*p))
            spec += *p++;
        if (*p == '*') {
            starWidth = true;
            // The '*' stays in the spec, and emit later passes the number for it. Literal digits
            // need no argument.
            spec += *p++;
        } else {
            while (*p >= '0' && *p <= '9')
                spec += *p++;
        }
        if (*p == '.') {
            spec += *p++;
            if (*p == '*') {
                starPrecision = true;
                spec += *p++;
            } else {
                while (*p >= '0' && *p <= '9')
                    spec += *p++;
            }
        }
        Length len = Length::None;
        // Two-letter lengths are tested first; otherwise "%lld" would take one 'l' as the length
        // and the other as the conversion.
        if (p[0] == 'h' && p[1] == 'h') {
            len = Length::HH;
            spec += "hh";
            p += 2;
        } else if (p[0] == 'l' && p[1] == 'l') {
            len = Length::LL;
            spec += "ll";
            p += 2;
        } else if (*p == 'h') {
            len = Length::H;
            spec += *p++;
        } else if (*p == 'l') {
            len = Length::L;
            spec += *p++;
        } else if (*p == 'j') {
            len = Length::J;
            spec += *p++;
        } else if (*p == 'z') {
            len = Length::Z;
            spec += *p++;
        } else if (*p == 't') {
            len = Length::T;
            spec += *p++;
        } else if (*p == 'L') {
            len = Length::BigL;
            spec += *p++;
        }
        char conv = *p;
        // The format ended inside a conversion, so its text is kept: "50%" comes out as "50%".
        if (conv == '\0') {
            out.append(start);
            break;
        }
        ++p;
        spec += conv;
        // Width comes before precision and both before the value, the order in which printf
        // callers pass them.
        if (starWidth)
            width = va_arg(ap, int);
        if (starPrecision)
            precision = va_arg(ap, int);
        // Every conversion consumes its argument, also when it prints "<private>".
        std::string piece;
        // The value passes through varargs again, so its type must match the length and letter in
        // spec. For "%{public}-5d" and 42, spec is "%-5d" and piece is "42" with three spaces
        // after it.
        auto emit = [&](auto value) {
            if (starWidth && starPrecision)
                appendFormatted(piece, spec.c_str(), width, precision, value);
            else if (starWidth)
                appendFormatted(piece, spec.c_str(), width, value);
            else if (starPrecision)
                appendFormatted(piece, spec.c_str(), precision, value);
            else
                appendFormatted(piece, spec.c_str(), value);
        };
        switch (conv) {
            case 'd':
            case 'i':
                switch (len) {
                    case Length::L:
                        emit(va_arg(ap, long));
                        break;
                    case Length::LL:
                        emit(va_arg(ap, long long));
                        break;
                    case Length::J:
                        emit(va_arg(ap, intmax_t));
                        break;
                    case Length::Z:
                        emit(va_arg(ap, ssize_t));
                        break;
                    case Length::T:
                        emit(va_arg(ap, ptrdiff_t));
                        break;
                    // hh and h stay in spec, so vsnprintf does the narrowing: 300 under "%hhd"
                    // prints 44.
                    default:
                        emit(va_arg(ap, int));
                        break;
                }
                break;
            case 'u':
            case 'x':
            case 'X':
            case 'o':
                switch (len) {
                    case Length::L:
                        emit(va_arg(ap, unsigned long));
                        break;
                    case Length::LL:
                        emit(va_arg(ap, unsigned long long));
                        break;
                    case Length::J:
                        emit(va_arg(ap, uintmax_t));
                        break;
                    case Length::Z:
                        emit(va_arg(ap, size_t));
                        break;
                    case Length::T:
                        emit(va_arg(ap, ptrdiff_t));
                        break;
                    default:
                        emit(va_arg(ap, unsigned int));
                        break;
                }
                break;
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                if (len == Length::BigL)
                    emit(va_arg(ap, long double));
                else
                    emit(va_arg(ap, double));
                break;
            case 'c':
                if (len == Length::L)
                    emit(static_cast<wint_t>(va_arg(ap, int)));
                else
                    emit(va_arg(ap, int));
                break;
            case 's': {
                const char* s = va_arg(ap, const char*);
                // Passing a null pointer to "%s" is undefined in C, so a text takes its place.
                emit(s != nullptr ? s : "(null)");
                break;
            }
            case 'p':
                emit(va_arg(ap, void*));
                break;
            default:
                // Not a conversion HiLog knows: keep the text as written.
                piece.assign(start, static_cast<size_t>(p - start));
                // The piece is format text rather than an argument's value, so the privacy flag
                // does not apply. No value argument has been read for it.
                isPrivate = false;
                break;
        }
        // The placeholder replaces the whole piece, padding included, so a width has no effect on
        // a hidden value.
        out += isPrivate ? std::string("<private>") : piece;
    }
    va_end(ap);
    return out;
}

}  // namespace hilog
