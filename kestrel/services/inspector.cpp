// "openInspector" and "closeInspector": the engine's debugger endpoint of one runtime.
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/async_task.h"
#include "bridge/callback_guard.h"
#include "bridge/globals.h"
#include "bridge/id_argument.h"
#include "bridge/log.h"
#include "bridge/runtime.h"
#include "bridge/vm_pump.h"
#include "napi_init.h"
#include "services/inspector_release.h"

namespace {

// Every runtime's endpoint: the loopback interface only, so nothing off this device
// can attach a debugger.
constexpr const char* kInspectorHost = "127.0.0.1";
constexpr uint16_t kInspectorPort = 9225;

struct OpenWorkData {
    int32_t runtimeId = 0;
    bool wait = false;
};

// Script thread. With wait, the thread stays in the engine until a debugger says go,
// and every later script-thread task, of every runtime, waits with it: the runtimes
// share this one thread. closeInspector and destroy of the runtime end the wait
// (services/inspector_release.h says how, and what no one can shorten).
void openInspectorTask(OpenWorkData* work) {
    Runtime* runtime = getRuntime(runtimeIdFromInt32(work->runtimeId));
    if (runtime == nullptr) {
        KESTREL_LOG("JT:OpenInspector get runtime failed");
        return;
    }
    // The runtime's endpoint target is the one the endpoint lists after opening and
    // did not list before.
    const std::vector<std::string> targetsBefore = jtListInspectorTargets(kInspectorHost, kInspectorPort);
    if (KESTREL_CALL(OH_JSVM_OpenInspector(runtime->env, kInspectorHost, kInspectorPort))) {
        // From now on a debugger is answered while the script thread is idle too.
        jtPumpWhileInspected(runtime->id);
        jtRememberInspectorTarget(runtime->id, kInspectorHost, kInspectorPort, targetsBefore);
    }
    if (work->wait) {
        KESTREL_CALL(OH_JSVM_WaitForDebugger(runtime->env, true));
    }
}

// Script thread.
void closeInspectorTask(int32_t* id) {
    Runtime* runtime = getRuntime(runtimeIdFromInt32(*id));
    if (runtime == nullptr) {
        KESTREL_LOG("JT:CloseInspector get runtime failed");
        return;
    }
    if (KESTREL_CALL(OH_JSVM_CloseInspector(runtime->env))) {
        jtStopPumpingFor(runtime->id);
        jtForgetInspectorTarget(runtime->id);
    }
}

napi_value OpenInspectorImpl(napi_env env, napi_callback_info info) {
    size_t argc = 2;
    napi_value args[2] = {nullptr, nullptr};
    KESTREL_CALL(napi_get_cb_info(env, info, &argc, args, nullptr, nullptr));
    auto* work = new OpenWorkData();
    if (KESTREL_CALL(napi_get_value_int32(env, args[0], &work->runtimeId))) {
        work->runtimeId = checkedInt32RuntimeId(env, args[0], work->runtimeId, "OpenInspector");
    }
    KESTREL_CALL(napi_get_value_bool(env, args[1], &work->wait));
    SendAsyncTask<OpenWorkData>(jtTaskQueue, work, openInspectorTask);
    return nullptr;
}

}  // namespace

napi_value OpenInspector(napi_env env, napi_callback_info info) {
    return guardCallback("OpenInspector", static_cast<napi_value>(nullptr),
                         [&] { return OpenInspectorImpl(env, info); });
}

namespace {

napi_value CloseInspectorImpl(napi_env env, napi_callback_info info) {
    size_t argc = 1;
    napi_value args[1] = {nullptr};
    KESTREL_CALL(napi_get_cb_info(env, info, &argc, args, nullptr, nullptr));
    auto* id = new int32_t(0);
    if (KESTREL_CALL(napi_get_value_int32(env, args[0], id))) {
        *id = checkedInt32RuntimeId(env, args[0], *id, "CloseInspector");
    }
    const unsigned long runtimeId = runtimeIdFromInt32(*id);
    SendAsyncTask<int32_t>(jtTaskQueue, id, closeInspectorTask);
    // A debugger may hold the script thread: the close task runs once it is let go.
    ntReleaseDebuggerHold(runtimeId);
    return nullptr;
}

}  // namespace

napi_value CloseInspector(napi_env env, napi_callback_info info) {
    return guardCallback("CloseInspector", static_cast<napi_value>(nullptr),
                         [&] { return CloseInspectorImpl(env, info); });
}
