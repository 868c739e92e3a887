// Script values (JSVM-API) to and from Variant. Script thread only, inside a handle
// scope the caller holds; no conversion opens a scope of its own.
#ifndef KESTREL_VALUES_JSVM_CONVERSION_H
#define KESTREL_VALUES_JSVM_CONVERSION_H

#include <ark_runtime/jsvm.h>

#include <string>

#include "values/value_limits.h"
#include "values/values.h"

struct Runtime;

// Never fails: what cannot be converted becomes Undefined. A function becomes a JFunc
// sharing the runtime's cached context for it. Cycles end (an object met again on its
// own path becomes Undefined), and so does nesting deeper than kMaxValueDepth.
Variant fromJSVMValue(Runtime* runtime, JSVM_Value value);

// A null handle for the kinds that have no script form (non-null VoidPtr, JFunc, Error).
JSVM_Value toJSVMValue(Runtime* runtime, const Variant& value);

// The environment's Object.values, held for toJSVMValue; null (logged) if it is missing.
// Taken when the environment is new, before any script could replace it.
JSVM_Ref referenceObjectValues(JSVM_Env env);

// UTF-8 text of a script string; empty (with a logged failure) for anything else.
std::string jsvmValueToString(JSVM_Env env, JSVM_Value value);

#endif
