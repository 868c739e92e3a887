// Script values (JSVM-API) to and from Variant. Script thread only, inside a handle
// scope the caller holds; no conversion opens a scope of its own.
#ifndef KESTREL_VALUES_JSVM_CONVERSION_H
#define KESTREL_VALUES_JSVM_CONVERSION_H

#include <ark_runtime/jsvm.h>

#include <string>

#include "bridge/error.h"
#include "values/containers.h"
#include "values/value_limits.h"

struct Runtime;

// The value whole, or an Error Variant telling why it cannot cross: more than the
// budgets of value_limits.h, nested deeper than kMaxValueDepth, or a copy that found no
// memory (VALUE_TOO_LARGE), or a view on shared memory, on a detached buffer or past the
// end of its buffer (VALUE_NOT_CLONEABLE). Objects met twice stay one object
// (a Shared Variant names the first), so a value holding itself arrives holding itself. No other reading yields an
// Error, so isError() on the result is the failure test. A function becomes a JFunc sharing the runtime's cached
// handle for it; parts that cannot be read (a symbol, a part whose reading throws) become Undefined; a property whose
// reading throws is left out.
Variant fromJSVMValue(Runtime* runtime, JSVM_Value value);

// A null handle for the kinds that have no script form (non-null VoidPtr, JFunc, Error).
// A value the engine finds no memory for is not made at all: the result is null, and
// refusal, when given, is set to the VALUE_TOO_LARGE record that tells the sender.
JSVM_Value toJSVMValue(Runtime* runtime, const Variant& value, Error* refusal = nullptr);

// UTF-8 text of a script string; empty (with a logged failure) for anything else.
std::string jsvmValueToString(JSVM_Env env, JSVM_Value value);

#endif
