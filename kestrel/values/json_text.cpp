#include "values/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool everyValueInPieces() {
    static const bool pieces = [] {
        const char* path = std::getenv("KESTREL_VALUE_PATH");
        return path != nullptr && std::strcmp(path, "general") == 0;
    }();
    return pieces;
}

}  // namespace

JsonPlan::JsonPlan(const Variant& value, bool attributesMatter) : attributesMatter(attributesMatter) {
    if (everyValueInPieces()) {
        return;
    }
    uint32_t values = 0;
    size_t bytes = 0;
    bool holdsNumbers = false;
    visit(value, values, bytes, holdsNumbers);
    markShared();
}

// A container made from JSON text is one engine value, and the containers inside it
// have no engine value of their own for a Shared reference to name. So a container
// holding one that is named elsewhere in the value is made piece by piece. Containers
// are listed in depth-first order, so those inside entry i are the next descendants.
void JsonPlan::markShared() {
    if (referenced.empty()) {
        return;
    }
    std::vector<uint32_t> before(entries.size() + 1, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        const uint32_t id = entries[i].id;
        before[i + 1] = before[i] + (id != 0 && id < referenced.size() && referenced[id] ? 1 : 0);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (before[i + 1 + entries[i].descendants] != before[i + 1]) {
            entries[i].plain = false;
        }
    }
}

bool JsonPlan::visit(const Variant& value, uint32_t& values, size_t& bytes, bool& holdsNumbers) {
    ++values;
    switch (value.getType()) {
        case VariantType::Bool:
            return true;
        case VariantType::String:
            bytes += value.asString().size();
            return true;
        case VariantType::Double:
            return std::isfinite(value.asDouble());
        case VariantType::VoidPtr:
            return value.isNull();
        case VariantType::Object:
        case VariantType::Array:
            break;
        case VariantType::Shared:
            if (value.asShared() >= referenced.size()) {
                referenced.resize(size_t(value.asShared()) + 1, false);
            }
            referenced[value.asShared()] = true;
            return false;
        default:
            return false;
    }
    const size_t index = entries.size();
    uint32_t inner = 0;
    size_t innerBytes = 0;
    bool plain = true;
    bool numbers = false;
    bool innerNumbers = false;
    if (value.getType() == VariantType::Object) {
        const Object& object = value.asObject();
        entries.push_back({&object, object.getId(), 0, 0, 0, false, false, false});
        constexpr uint32_t kOrdinary = uint32_t(Writable) | uint32_t(Enumerable) | uint32_t(Configurable);
        for (const ObjectProperty& property : object.getProperties()) {
            plain = visit(property.getValue(), inner, innerBytes, innerNumbers) && plain;
            plain = plain && property.getKey().getType() == VariantType::String &&
                    (!attributesMatter || property.getAttrs() == kOrdinary);
            if (property.getKey().getType() == VariantType::String) {
                innerBytes += property.getKey().asString().size();
            }
        }
    } else {
        const Array& array = value.asArray();
        entries.push_back({&array, array.getId(), 0, 0, 0, false, false, false});
        bool onlyNumbers = true;
        for (unsigned long i = 0; i < array.size(); ++i) {
            onlyNumbers = onlyNumbers && array[i].getType() == VariantType::Double;
            plain = visit(array[i], inner, innerBytes, innerNumbers) && plain;
        }
        plain = plain && !array.hasHoles();
        numbers = onlyNumbers && !array.hasHoles() && array.size() >= kMinNumbers;
    }
    Entry& entry = entries[index];
    entry.descendants = static_cast<uint32_t>(entries.size() - index - 1);
    entry.values = inner;
    entry.bytes = innerBytes;
    entry.plain = plain;
    entry.numbers = numbers;
    entry.holdsNumbers = numbers || innerNumbers;
    holdsNumbers = holdsNumbers || entry.holdsNumbers;
    values += inner;
    bytes += innerBytes;
    return plain;
}

JsonPlan::Making JsonPlan::take(const void* container) {
    if (cursor >= entries.size() || entries[cursor].container != container) {
        return Making::Pieces;
    }
    const Entry& entry = entries[cursor];
    if (entry.numbers) {
        cursor += 1 + entry.descendants;
        return Making::Numbers;
    }
    const bool json = entry.plain && !entry.holdsNumbers && entry.values >= kMinValues && entry.bytes <= kMaxTextBytes;
    cursor += json ? 1 + entry.descendants : 1;
    // A value's text takes at most 25 bytes besides its string bytes (a number's longest
    // text, a separator); strings seldom need escapes, and when they do the text grows.
    takenTextBytes = json ? entry.bytes + entry.bytes / 4 + 26 * size_t(entry.values) + 2 : 0;
    return json ? Making::Json : Making::Pieces;
}

namespace {

// Numbers of at most six decimals below 10^9, the usual case, are written by integer
// formatting, which costs a fraction of finding the shortest text. With I the number
// times 10^p rounded to a whole number, the text of I / 10^p reads back as this very
// number when the division I / 10^p gives it: the parser and the division both round
// the same exact quotient to the nearest double.
bool appendShortDecimal(double number, std::string& out) {
    static const double kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    static const uint64_t kIntegerScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    const double magnitude = std::fabs(number);
    if (!(magnitude < 1e9)) {
        return false;
    }
    for (int p = 0; p < 7; ++p) {
        const double scaled = std::round(magnitude * kScale[p]);
        if (scaled / kScale[p] != magnitude) {
            continue;
        }
        const uint64_t whole = static_cast<uint64_t>(scaled);
        char text[32];
        char* end = text;
        if (number < 0) {
            *end++ = '-';
        }
        end = std::to_chars(end, text + sizeof text, whole / kIntegerScale[p]).ptr;
        if (p != 0) {
            *end++ = '.';
            uint64_t fraction = whole % kIntegerScale[p];
            for (int digit = p - 1; digit >= 0; --digit) {
                end[digit] = static_cast<char>('0' + fraction % 10);
                fraction /= 10;
            }
            end += p;
        }
        out.append(text, end);
        return true;
    }
    return false;
}

void appendNumber(double number, std::string& out) {
    if (number == 0) {
        out += std::signbit(number) ? "-0" : "0";
        return;
    }
    if (appendShortDecimal(number, out)) {
        return;
    }
    char text[32];
    std::to_chars_result written{};
    if (number == std::trunc(number) && std::fabs(number) < 9007199254740992.0) {
        written = std::to_chars(text, text + sizeof text, static_cast<int64_t>(number));
    } else {
        // The shortest text that reads back as this very number.
        written = std::to_chars(text, text + sizeof text, number);
    }
    out.append(text, written.ptr);
}

void appendString(const std::string& text, std::string& out) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text, run, i - run);
        run = i + 1;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    out.append(text, run, std::string::npos);
    out += '"';
}

}  // namespace

void appendJson(const Object& object, std::string& out) {
    out += '{';
    bool first = true;
    for (const ObjectProperty& property : object.getProperties()) {
        if (!first) {
            out += ',';
        }
        first = false;
        appendString(property.getKey().asString(), out);
        out += ':';
        appendJson(property.getValue(), out);
    }
    out += '}';
}

void appendJson(const Array& array, std::string& out) {
    out += '[';
    for (unsigned long i = 0; i < array.size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        appendJson(array[i], out);
    }
    out += ']';
}

void writeNumbers(const Array& array, double* out) {
    for (unsigned long i = 0; i < array.size(); ++i) {
        out[i] = array[i].asDouble();
    }
}

void appendJson(const Variant& value, std::string& out) {
    switch (value.getType()) {
        case VariantType::Bool:
            out += value.asBool() ? "true" : "false";
            break;
        case VariantType::Double:
            appendNumber(value.asDouble(), out);
            break;
        case VariantType::String:
            appendString(value.asString(), out);
            break;
        case VariantType::Object:
            appendJson(value.asObject(), out);
            break;
        case VariantType::Array:
            appendJson(value.asArray(), out);
            break;
        default:
            out += "null";
            break;
    }
}
