#ifndef KESTREL_VALUES_VALUE_LIMITS_H
#define KESTREL_VALUES_VALUE_LIMITS_H

#include <cstddef>
#include <cstdlib>

// How deep the conversions follow nested objects and arrays, so that a hostile or
// runaway value cannot exhaust the converting thread's stack. A deeper value does not
// cross: the conversion fails with VALUE_TOO_LARGE.
inline constexpr unsigned kMaxValueDepth = 512;

// How much one conversion reads at most. Every value read costs 1; an object or array
// costs kContainerCost more, as reading one (its keys, its attributes) is that much more
// work than reading a number or a string. So one crossing carries up to 16,777,216
// units: about 16 million plain values, or 4 million objects and arrays; a list of
// 500,000 records {id, name, tags: ['a', 'b'], score, active} is 7.5 million units.
// A value past the limit does not cross at all: the conversion stops where the budget
// ends and fails with VALUE_TOO_LARGE, so the receiver never sees a part of a value.
// Key and element counts are checked against what is left before they are read, so a
// value far past the limit fails at once.
inline constexpr size_t kMaxValueCost = size_t(1) << 24;
inline constexpr size_t kContainerCost = 3;

// The budget in force: kMaxValueCost, or a smaller figure the environment variable
// KESTREL_VALUE_COST_LIMIT names when the module loads (tests of values past the limit
// use it, so that such values stay small). Read once.
inline size_t maxValueCost() {
    static const size_t limit = [] {
        const char* text = std::getenv("KESTREL_VALUE_COST_LIMIT");
        if (text == nullptr || *text == '\0') {
            return kMaxValueCost;
        }
        char* end = nullptr;
        unsigned long long figure = std::strtoull(text, &end, 10);
        if (end == nullptr || *end != '\0' || figure == 0 || figure > kMaxValueCost) {
            return kMaxValueCost;
        }
        return static_cast<size_t>(figure);
    }();
    return limit;
}

#endif
