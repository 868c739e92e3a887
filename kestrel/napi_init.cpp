#include "napi_init.h"

#include "bridge/host_callback_scope.h"
#include "bridge/log.h"
#include "bridge/task_queue.h"

namespace {

const napi_property_descriptor kExports[] = {
    {"create", nullptr, Create, nullptr, nullptr, nullptr, napi_default, nullptr},
    {"destroy", nullptr, Destroy, nullptr, nullptr, nullptr, napi_default, nullptr},
    {"runJavaScript", nullptr, RunJavaScript, nullptr, nullptr, nullptr, napi_default, nullptr},
    {"registerFunction", nullptr, RegisterFunction, nullptr, nullptr, nullptr, napi_default, nullptr},
    {"openInspector", nullptr, OpenInspector, nullptr, nullptr, nullptr, napi_default, nullptr},
    {"closeInspector", nullptr, CloseInspector, nullptr, nullptr, nullptr, napi_default, nullptr},
    {"getHeapStatistics", nullptr, GetHeapStatistics, nullptr, nullptr, nullptr, napi_default, nullptr},
};

napi_module kestrelModule = {
    1,          // nm_version
    0,          // nm_flags
    nullptr,    // nm_filename
    Init,       // nm_register_func
    "kestrel",  // nm_modname
    nullptr,    // nm_priv
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// The ArkTS runtime registers native modules through napi_module_register; Node's
// header marks it deprecated in favour of NAPI_MODULE_INIT, which the platform lacks.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
extern "C" __attribute__((constructor)) void RegisterEntryModule(void) {
    napi_module_register(&kestrelModule);
}
#pragma GCC diagnostic pop

napi_value Init(napi_env env, napi_value exports) {
    uv_loop_s* loop = nullptr;
    if (KESTREL_CALL(napi_get_uv_event_loop(env, &loop)) && loop != nullptr) {
        // The bridge serves one host environment: a second Init rebinds it. The
        // earlier queue stays allocated, since its handle is still registered
        // with its loop and tasks already posted to it must still run.
        ntLoop = loop;
        ntTaskQueue = new TaskQueue(ntLoop);
        // Held open only while script-side work may come back (see host_keepalive.h).
        ntTaskQueue->setKeepsLoopAlive(false);
    }
    napiEnv = env;
    initHostCallbackScope(env);
    KESTREL_CALL(napi_define_properties(env, exports, sizeof kExports / sizeof kExports[0], kExports));
    return exports;
}
