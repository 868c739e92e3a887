// libkestrel's entry: the Node-API module "kestrel" and the native callbacks behind its
// seven functions. All callbacks run on the host thread and return at once; their work
// runs later as tasks on the script thread.
#ifndef KESTREL_NAPI_INIT_H
#define KESTREL_NAPI_INIT_H

#include <napi/native_api.h>

#include "bridge/globals.h"

extern "C" KESTREL_EXPORT void RegisterEntryModule(void);

napi_value Init(napi_env env, napi_value exports);

napi_value Create(napi_env env, napi_callback_info info);
napi_value Destroy(napi_env env, napi_callback_info info);
napi_value RunJavaScript(napi_env env, napi_callback_info info);
napi_value RegisterFunction(napi_env env, napi_callback_info info);
napi_value OpenInspector(napi_env env, napi_callback_info info);
napi_value CloseInspector(napi_env env, napi_callback_info info);
napi_value GetHeapStatistics(napi_env env, napi_callback_info info);

#endif
