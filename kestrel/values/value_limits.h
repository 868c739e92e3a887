#ifndef KESTREL_VALUES_VALUE_LIMITS_H
#define KESTREL_VALUES_VALUE_LIMITS_H

// How deep the conversions follow nested objects and arrays. Deeper parts become
// Undefined, so a hostile or runaway value cannot exhaust the converting thread's stack.
inline constexpr unsigned kMaxValueDepth = 512;

#endif
