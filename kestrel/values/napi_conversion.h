// Host values (Node-API) to and from Variant, and Error records from host exceptions.
// Host thread only, in the environment env of that thread: a runtime's values are made
// and read in the host environment that owns the runtime.
#ifndef KESTREL_VALUES_NAPI_CONVERSION_H
#define KESTREL_VALUES_NAPI_CONVERSION_H

#include <napi/native_api.h>

#include <string>

#include "bridge/error.h"
#include "values/containers.h"
#include "values/value_limits.h"

// The value whole, or an Error Variant telling why it cannot cross: more than the
// budgets of value_limits.h, nested deeper than kMaxValueDepth, or a copy that found no
// memory (VALUE_TOO_LARGE), or a view on shared memory, on a detached buffer or past the
// end of its buffer (VALUE_NOT_CLONEABLE). Objects met twice stay one object
// (a Shared Variant names the first), so a value holding itself arrives holding itself. No other reading yields an
// Error, so isError() on the result is the failure test. Parts that cannot be read (a function, a symbol, a part whose
// reading throws) become Undefined; a property whose reading throws is left out.
Variant fromNAPIValue(napi_env env, napi_value value);

// A null handle for the kinds that have no host form (a non-null VoidPtr, an Error).
// A JFunc becomes a host function that calls the script function (made by the host
// function maker below), one per handle while it lives. A value the host finds no
// memory for (a string or buffer it cannot make, or a copy that cannot be taken) is
// not made at all: the result is null, and refusal, when given, is set to the
// VALUE_TOO_LARGE record that tells the sender.
napi_value toNAPIValue(napi_env env, const Variant& value, Error* refusal = nullptr);

// Makes the host function that stands for a script function (a JFunc's opaque handle).
// The converters know no handle, so the layer that calls script functions sets it once,
// when the module loads, before any value crosses.
using HostFunctionMaker = napi_value (*)(napi_env env, const OpaqueFunction& function);
void setHostFunctionMaker(HostFunctionMaker maker);

// UTF-8 text of a host string; empty (with a logged failure) for anything else.
std::string napiValueToString(napi_env env, napi_value value);

// Sets out when the object's property name is a string.
bool readStringProperty(napi_env env, napi_value object, const char* name, std::string& out);
// Fills out from an instance of the host's global Error: "code" and "message" where
// they are strings, "ERROR" and "Unknown error" otherwise.
bool errorFromNAPIValue(napi_env env, napi_value value, Error& out);
// A bridge error; for a pending-exception status the exception is taken and its text
// appended after ": ".
Error makeBridgeErrorFromStatus(napi_env env, napi_status status, const char* message);

#endif
