// Script thread: a script's plain object or array as JSON text, written inside the script
// engine by a check that writes each value's text as it checks it (strings quoted by the
// engine's own JSON.stringify). Text crosses to the app in one piece and the app's
// JSON.parse makes the copy, where reading the value a property at a time would cost
// several engine calls per value.
//
// What is plain, and how the check runs no code of the value's, is told where the check
// is written: plain_json_check.js, whose text the build makes part of the library. The
// check is given what only the platform can tell of an object: whether it is a buffer or
// a view, and, where the platform tells a Proxy (OH_JSVM_IsProxy, API 18), whether it is
// one, which is then refused before any of its traps runs and the engine's JSON.stringify
// writes the text of what the check passed. Below that, each value's text is written from
// the very value the check passed; a Proxy's traps (ownKeys, getOwnPropertyDescriptor,
// get) answer the check once, a get that answers otherwise than the descriptor refuses
// the value, and they run once more when the check refuses.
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
