// The host promise bridge: a host function that returns a promise gives the calling
// script a script promise that settles with it.
#ifndef KESTREL_CALLS_PROMISE_BRIDGE_H
#define KESTREL_CALLS_PROMISE_BRIDGE_H

#include <ark_runtime/jsvm.h>
#include <napi/native_api.h>

#include <memory>

#include "bridge/error.h"
#include "calls/host_call.h"
#include "values/containers.h"

struct Runtime;

// Host thread, inside the host call: when ret is a host promise, keeps a reference to
// it in the record for the script side and returns true with result left empty; a
// failure to keep it gives result a bridge Error and also returns true.
bool detectHostPromise(HostCallRequest& work, napi_value ret, Variant& result);

// Script thread, inside callHostFunction once the host call returned a promise: the
// script promise, or null after throwing the failure into the script.
JSVM_Value bridgeToScriptPromise(Runtime* runtime, JSVM_Env env, const std::shared_ptr<HostCallRequest>& work);

#endif
