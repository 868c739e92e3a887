// The module functions the services provide: running scripts, the debugger, heap figures.
// Host thread; each returns at once, its work runs later as a task on the script thread.
#ifndef KESTREL_SERVICES_EXPORTED_H
#define KESTREL_SERVICES_EXPORTED_H

#include <napi/native_api.h>

napi_value RunJavaScript(napi_env env, napi_callback_info info);
napi_value OpenInspector(napi_env env, napi_callback_info info);
napi_value CloseInspector(napi_env env, napi_callback_info info);
napi_value GetHeapStatistics(napi_env env, napi_callback_info info);
// Returns a promise of the script's outcome.
napi_value Evaluate(napi_env env, napi_callback_info info);
// Sets or clears a runtime's output handler (script_output.h); returns whether it did.
napi_value SetOutputHandler(napi_env env, napi_callback_info info);

#endif
