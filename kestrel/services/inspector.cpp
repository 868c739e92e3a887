// "openInspector" and "closeInspector": the engine's debugger endpoint of one runtime.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/callback_guard.h"
#include "bridge/cross_thread.h"
#include "bridge/globals.h"
#include "bridge/host_env.h"
#include "bridge/runtime.h"
#include "bridge/script_thread.h"
#include "common/log.h"
#include "services/exported.h"
#include "services/inspector_release.h"
#include "values/host_arguments.h"

namespace {

// Every runtime's endpoint: the loopback interface only, so nothing off this device
// can attach a debugger.
constexpr const char* kInspectorHost = "127.0.0.1";
constexpr uint16_t kInspectorPort = 9225;

// caller: the environment that asked; only its own runtimes are reached.
struct OpenInspectorRequest {
    std::shared_ptr<HostEnv> caller;
    RuntimeId runtimeId = 0;
    bool wait = false;
};

// Script thread. With wait, the thread stays in the engine until a debugger says go,
// and every later script-thread task, of every runtime, waits with it: the runtimes
// share this one thread. closeInspector and destroy of the runtime end the wait
// (services/inspector_release.h says how, and what no one can shorten).
void openInspectorTask(OpenInspectorRequest* work) {
    Runtime* runtime = getLiveRuntime(work->runtimeId, work->caller.get(), "OpenInspector");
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

struct CloseInspectorRequest {
    std::shared_ptr<HostEnv> caller;
    RuntimeId runtimeId = 0;
};

// Script thread.
void closeInspectorTask(CloseInspectorRequest* work) {
    Runtime* runtime = getRuntime(work->runtimeId, work->caller.get());
    if (runtime == nullptr) {
        KESTREL_LOG("JT:CloseInspector get runtime failed");
        return;
    }
    if (KESTREL_CALL(OH_JSVM_CloseInspector(runtime->env))) {
        jtStopPumpingFor(runtime->id);
    }
    jtForgetInspectorTarget(runtime->id);
}

napi_value OpenInspectorImpl(HostArguments& arguments) {
    napi_env env = arguments.env;
    const RuntimeId runtimeId = arguments.runtimeId(0, "OpenInspector");
    if (runtimeId == 0) {
        return nullptr;
    }
    auto work = std::make_unique<OpenInspectorRequest>();
    work->caller = std::move(arguments.caller);
    work->runtimeId = runtimeId;
    KESTREL_CALL(napi_get_value_bool(env, arguments[1], &work->wait));
    SendAsyncTask(jtTaskQueue, std::move(work), openInspectorTask);
    return nullptr;
}

}  // namespace

napi_value OpenInspector(napi_env env, napi_callback_info info) {
    return hostEntry("OpenInspector", env, info, OpenInspectorImpl);
}

namespace {

napi_value CloseInspectorImpl(HostArguments& arguments) {
    const RuntimeId id = arguments.runtimeId(0, "CloseInspector");
    if (id == 0) {
        return nullptr;
    }
    std::unique_ptr<CloseInspectorRequest> work(new CloseInspectorRequest{std::move(arguments.caller), id});
    // A debugger may hold the script thread: the close task runs once it is let go.
    // Asked before the task is posted, so that the task always comes after it.
    ntReleaseDebuggerHold(*work->caller, id);
    SendAsyncTask(jtTaskQueue, std::move(work), closeInspectorTask);
    return nullptr;
}

}  // namespace

napi_value CloseInspector(napi_env env, napi_callback_info info) {
    return hostEntry("CloseInspector", env, info, CloseInspectorImpl);
}
