#ifndef KESTREL_VALUES_VALUE_LIMITS_H
#define KESTREL_VALUES_VALUE_LIMITS_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// How deep the conversions follow nested objects and arrays, so that a hostile or
// runaway value cannot exhaust the converting thread's stack. A deeper value does not
// cross: the conversion fails with VALUE_TOO_LARGE.
inline constexpr unsigned kMaxValueDepth = 512;

// How much one conversion reads at most. Every value read costs 1; an object or array
// costs kContainerCost more (once: a container met again in the same value is not read
// again, and costs 1 like any value), as reading one (its keys, its attributes) is that much more
// work than reading a number or a string. So one crossing carries up to 16,777,216
// units: about 16 million plain values, or 4 million objects and arrays; a list of
// 500,000 records {id, name, tags: ['a', 'b'], score, active} is 7.5 million units.
// A value past the limit does not cross at all: the conversion stops where the budget
// ends and fails with VALUE_TOO_LARGE, so the receiver never sees a part of a value.
// Key and element counts are checked against what is left before they are read, so a
// value far past the limit fails at once.
inline constexpr size_t kMaxValueCost = size_t(1) << 24;
inline constexpr size_t kContainerCost = 3;

// How many bytes of ArrayBuffers (typed arrays' and DataViews' included) one crossing
// copies at most: 1 GiB. Their bytes are copied in one piece, so time follows their
// size; this bounds the memory a crossing takes. A buffer shared by several views is
// counted once.
inline constexpr uint64_t kMaxValueBytes = uint64_t(1) << 30;

// How many bytes of strings (as UTF-8; property names included) one crossing copies at
// most: 128 MiB. Each occurrence counts, as each is a string of its own in the receiver:
// an array holding one long string twelve times makes twelve strings there. The
// receiver keeps them on its engine's heap, which is bounded (an ArkTS app's main
// thread has 448 MB by default, a worker 768 MB); a heap that cannot take them ends
// the process, so the limit leaves most of the smallest such heap to the app. An
// engine's string takes at most as many bytes as its UTF-8 text.
inline constexpr uint64_t kMaxStringBytes = uint64_t(1) << 27;

// A limit lowered by the environment variable name (a figure from 1 to the limit),
// read once when the module loads; tests of values past a limit use it, so that such
// values stay small.
inline uint64_t limitFromEnvironment(const char* name, uint64_t limit) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return limit;
    }
    char* end = nullptr;
    unsigned long long figure = std::strtoull(text, &end, 10);
    if (end == nullptr || *end != '\0' || figure == 0 || figure > limit) {
        return limit;
    }
    return figure;
}

// The budget in force: kMaxValueCost, or less under KESTREL_VALUE_COST_LIMIT.
inline size_t maxValueCost() {
    static const size_t limit = static_cast<size_t>(limitFromEnvironment("KESTREL_VALUE_COST_LIMIT", kMaxValueCost));
    return limit;
}

// The bytes in force: kMaxValueBytes, or less under KESTREL_VALUE_BYTE_LIMIT.
inline uint64_t maxValueBytes() {
    static const uint64_t limit = limitFromEnvironment("KESTREL_VALUE_BYTE_LIMIT", kMaxValueBytes);
    return limit;
}

// The string bytes in force: kMaxStringBytes, or less under KESTREL_VALUE_STRING_LIMIT.
inline uint64_t maxStringBytes() {
    static const uint64_t limit = limitFromEnvironment("KESTREL_VALUE_STRING_LIMIT", kMaxStringBytes);
    return limit;
}

#endif
