// Host thread: the runtime id an exported function was given, checked by kind and value
// before anything else reads it. Ids are handed out as whole numbers from 1 up to
// 2^31 - 1; a fraction, a number beyond that range, or one that would only wrap onto an
// id, names no runtime. Nothing here coerces the value, so no code of the app runs.
#ifndef KESTREL_BRIDGE_ID_ARGUMENT_H
#define KESTREL_BRIDGE_ID_ARGUMENT_H

#include <napi/native_api.h>

#include <cstdint>
#include <string>

// The id of a number argument, or 0 (which names no runtime) after logging
// "NT:<operation> runtime id is not a number" or "NT:<operation> runtime id <n> was
// never handed out".
unsigned long runtimeIdArgument(napi_env env, napi_value value, const char* operation);

// True when value is a string; its text is then in out.
bool stringArgument(napi_env env, napi_value value, std::string& out);

#endif
