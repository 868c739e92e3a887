#include "entry/napi_init.h"

#include "bridge/callback_guard.h"
#include "bridge/host_env.h"
#include "bridge/script_thread.h"
#include "calls/call_promise.h"
#include "calls/register_function.h"
#include "calls/script_function.h"
#include "common/log.h"
#include "common/module_registration.h"
#include "services/exported.h"
#include "services/unhandled_rejections.h"
#include "values/napi_conversion.h"

namespace {

const napi_property_descriptor kExports[] = {
    {"create", nullptr, Create, nullptr, nullptr, nullptr, napi_default, nullptr},
    {"destroy", nullptr, Destroy, nullptr, nullptr, nullptr, napi_default, nullptr},
    {"runJavaScript", nullptr, RunJavaScript, nullptr, nullptr, nullptr, napi_default, nullptr},
    {"registerFunction", nullptr, RegisterFunction, nullptr, nullptr, nullptr, napi_default, nullptr},
    {"openInspector", nullptr, OpenInspector, nullptr, nullptr, nullptr, napi_default, nullptr},
    {"closeInspector", nullptr, CloseInspector, nullptr, nullptr, nullptr, napi_default, nullptr},
    {"getHeapStatistics", nullptr, GetHeapStatistics, nullptr, nullptr, nullptr, napi_default, nullptr},
    // The two that answer with a promise of a script's outcome.
    {"evaluate", nullptr, Evaluate, nullptr, nullptr, nullptr, napi_default, nullptr},
    {"call", nullptr, Call, nullptr, nullptr, nullptr, napi_default, nullptr},
    // Where a runtime's console output and unclaimed errors go.
    {"setOutputHandler", nullptr, SetOutputHandler, nullptr, nullptr, nullptr, napi_default, nullptr},
};

napi_module kestrelModule = kestrel::moduleRecord("kestrel", Init);

}  // namespace

extern "C" __attribute__((constructor)) void RegisterEntryModule(void) {
    kestrel::registerModule(kestrelModule);
}

napi_value Init(napi_env env, napi_value exports) {
    // Each environment that loads the module (the UI thread's, every worker's) gets
    // host-side state of its own; the script thread and the runtimes are shared.
    guardCallback("Init", 0, [env] {
        setHostFunctionMaker(hostFunctionFor);
        setScriptFunctionFinder(findScriptFunction);
        setVmCreatedHook(watchUnhandledRejections);
        HostEnv::attach(env);
        return 0;
    });
    KESTREL_CALL(napi_define_properties(env, exports, sizeof kExports / sizeof kExports[0], kExports));
    return exports;
}
