// Script thread: a script's plain object or array as JSON text, written inside the script
// engine by a check that writes each value's text as it checks it (strings quoted by the
// engine's own JSON.stringify). Text crosses to the app in one piece and the app's
// JSON.parse makes the copy, where reading the value a property at a time would cost
// several engine calls per value.
//
// Plain is what JSON carries without change, and what the piece-by-piece reading
// (jsvm_reading.cpp) copies to the same app value:
//   - objects whose prototype is Object.prototype, holding own enumerable data
//     properties only (string keys; symbol keys, which neither way copies, are left alone);
//   - arrays (Array.isArray) whose prototype is Array.prototype, with no holes and no
//     accessor elements;
//   - strings, finite numbers other than -0, booleans and null;
//   - no undefined, no function, no toJSON (own, or on Object.prototype or
//     Array.prototype), no enumerable property on Object.prototype, no object met twice,
//     and within the limits of one reading (value_limits.h): its units, its depth, and
//     the bytes of its strings (UTF-8, property names and every occurrence counted).
// A value holding an array of JsonPlan::kMinNumbers or more elements that starts with a
// number is left to the piece-by-piece reading too: the app makes such an array from
// the numbers' bytes (json_text.h), faster than it parses their text.
// Finding an accessor calls no getter (the check reads property descriptors), and no
// toJSON is ever looked up, so a value the check refuses has run none of its code; the
// piece-by-piece reading then reads it as before. Where the platform tells a Proxy
// (OH_JSVM_IsProxy, API 18), a Proxy is refused before any of its traps runs, and the
// engine's JSON.stringify writes the text of what the check passed (ordinary objects and
// arrays, whose data properties read the same until a script runs). Below that, each
// value's text is written from the very value the check passed; a Proxy's traps
// (ownKeys, getOwnPropertyDescriptor, get) answer the check once, a get that answers
// otherwise than the descriptor refuses the value, and they run once more when the
// check refuses.
#ifndef KESTREL_VALUES_PLAIN_JSON_WRITER_H
#define KESTREL_VALUES_PLAIN_JSON_WRITER_H

#include <ark_runtime/jsvm.h>

#include <string>

struct Runtime;

// Script thread, inside a handle scope, in a new environment before any script ran: the
// writer's function, compiled for env (each environment has its own Object.prototype),
// holding the engine's builtins as they are now; null (logged) when it cannot be made,
// and every value is then read piece by piece.
JSVM_Ref makePlainJsonWriter(JSVM_Env env);

// Script thread, inside a handle scope: the value as JSON text when it is a plain object
// or array, ready for the app's JSON.parse; false when it is not (or the writer is off),
// and the caller reads it piece by piece. Nothing is left pending in the environment.
bool writePlainJson(Runtime* runtime, JSVM_Value value, std::string& text);

// Whether values may cross as JSON text at all: yes, unless the environment variable
// KESTREL_VALUE_PATH says "general" when the module loads.
bool plainJsonEnabled();

// Whether the writer writes values as it checks them even where the platform tells a
// Proxy, as it does below API 18: when KESTREL_VALUE_PATH says "written". Tests compare
// the ways with these two; no app can reach them.
bool proxiesUntold();

#endif
