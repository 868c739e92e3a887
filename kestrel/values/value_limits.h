#ifndef KESTREL_VALUES_VALUE_LIMITS_H
#define KESTREL_VALUES_VALUE_LIMITS_H

#include <cstddef>

// How deep the conversions follow nested objects and arrays. Deeper parts become
// Undefined, so a hostile or runaway value cannot exhaust the converting thread's stack.
inline constexpr unsigned kMaxValueDepth = 512;

// How much one conversion reads at most. The conversions copy: an object met on two
// paths is read (and copied) once per path, as JSON would. Shared substructure can make
// a small value stand for an exponential number of paths (o = {l: o, r: o}, nested 30
// times, is 31 objects and 2^31 paths), so this budget, not the value's shape, bounds
// one conversion's time and memory. Every value read costs 1; an object or array costs
// kContainerCost more, as reading one (its keys, its attributes) is that much more work
// than reading a number or a string. So a conversion reads at most about half a million
// plain values, or 16,384 objects and arrays, which the host side converts in well under
// the 3 seconds a script waits for a host call, also on a busy device. Once the budget is
// spent the conversion logs one line and ends: what was read so far is kept, the
// elements and properties not yet read are left out, and a value already started
// becomes Undefined.
inline constexpr size_t kMaxValueCost = size_t(1) << 19;
inline constexpr size_t kContainerCost = 31;

#endif
