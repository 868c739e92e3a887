// "openInspector" and "closeInspector": the engine's debugger endpoint of one runtime.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/async_task.h"
#include "bridge/callback_guard.h"
#include "bridge/globals.h"
#include "bridge/host_env.h"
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

// caller: the environment that asked; only its own runtimes are reached.
struct OpenWorkData {
    std::shared_ptr<HostEnv> caller;
    int32_t runtimeId = 0;
    bool wait = false;
};

// Script thread. With wait, the thread stays in the engine until a debugger says go,
// and every later script-thread task, of every runtime, waits with it: the runtimes
// share this one thread. closeInspector and destroy of the runtime end the wait
// (services/inspector_release.h says how, and what no one can shorten).
void openInspectorTask(OpenWorkData* work) {
    Runtime* runtime = getLiveRuntime(runtimeIdFromInt32(work->runtimeId), work->caller.get(), "OpenInspector");
    if (runtime == nullptr) {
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
        if (jtReleaseRequested(runtime->id)) {
            KESTREL_LOG("JT:OpenInspector not waiting: the inspector is closed or the runtime destroyed");
        } else {
            KESTREL_CALL(OH_JSVM_WaitForDebugger(runtime->env, true));
        }
    }
}

struct CloseWorkData {
    std::shared_ptr<HostEnv> caller;
    int32_t runtimeId = 0;
};

// Script thread.
void closeInspectorTask(CloseWorkData* work) {
    Runtime* runtime = getRuntime(runtimeIdFromInt32(work->runtimeId), work->caller.get());
    if (runtime == nullptr) {
        KESTREL_LOG("JT:CloseInspector get runtime failed");
        return;
    }
    if (KESTREL_CALL(OH_JSVM_CloseInspector(runtime->env))) {
        jtStopPumpingFor(runtime->id);
    }
    jtForgetInspectorTarget(runtime->id);
}

napi_value OpenInspectorImpl(napi_env env, napi_callback_info info) {
    size_t argc = 2;
    napi_value args[2] = {nullptr, nullptr};
    KESTREL_CALL(napi_get_cb_info(env, info, &argc, args, nullptr, nullptr));
    std::shared_ptr<HostEnv> caller = hostEnvOf(env);
    if (caller == nullptr) {
        return nullptr;
    }
    const auto runtimeId = static_cast<int32_t>(runtimeIdArgument(env, args[0], "OpenInspector"));
    if (runtimeId == 0) {
        return nullptr;
    }
    auto* work = new OpenWorkData();
    work->caller = std::move(caller);
    work->runtimeId = runtimeId;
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
    std::shared_ptr<HostEnv> caller = hostEnvOf(env);
    if (caller == nullptr) {
        return nullptr;
    }
    const auto id = static_cast<int32_t>(runtimeIdArgument(env, args[0], "CloseInspector"));
    if (id == 0) {
        return nullptr;
    }
    auto* work = new CloseWorkData{std::move(caller), id};
    // A debugger may hold the script thread: the close task runs once it is let go.
    // Only this environment's own runtimes are let go; asked before the task is
    // posted, so that the task always comes after it.
    if (work->caller->liveRuntimes.count(id) != 0) {
        ntReleaseDebuggerHold(runtimeIdFromInt32(id));
    }
    SendAsyncTask<CloseWorkData>(jtTaskQueue, work, closeInspectorTask);
    return nullptr;
}

}  // namespace

napi_value CloseInspector(napi_env env, napi_callback_info info) {
    return guardCallback("CloseInspector", static_cast<napi_value>(nullptr),
                         [&] { return CloseInspectorImpl(env, info); });
}
