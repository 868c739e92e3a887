// The module function "call": calls a script function the app received and returns a
// promise of its outcome. Host thread.
#ifndef KESTREL_CALLS_CALL_PROMISE_H
#define KESTREL_CALLS_CALL_PROMISE_H

#include <napi/native_api.h>

napi_value Call(napi_env env, napi_callback_info info);

#endif
