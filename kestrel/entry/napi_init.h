// libkestrel's entry: the Node-API module "kestrel" and its seven functions. All run on
// the host thread and return at once; their work runs later as tasks on the script
// thread. create and destroy live here; the other five in the layers that do their work.
#ifndef KESTREL_ENTRY_NAPI_INIT_H
#define KESTREL_ENTRY_NAPI_INIT_H

#include <napi/native_api.h>

#include "common/export.h"

extern "C" KESTREL_EXPORT void RegisterEntryModule(void);

napi_value Init(napi_env env, napi_value exports);

napi_value Create(napi_env env, napi_callback_info info);
napi_value Destroy(napi_env env, napi_callback_info info);

#endif
