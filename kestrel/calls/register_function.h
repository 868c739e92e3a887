// "registerFunction": makes an app function callable from a runtime's scripts under a
// global name. Host thread; the binding is made later by a task on the script thread.
#ifndef KESTREL_CALLS_REGISTER_FUNCTION_H
#define KESTREL_CALLS_REGISTER_FUNCTION_H

#include <napi/native_api.h>

napi_value RegisterFunction(napi_env env, napi_callback_info info);

#endif
