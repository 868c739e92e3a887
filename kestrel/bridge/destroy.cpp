// "destroy": releases everything a runtime accumulated, then closes it.
#include <memory>

#include "bridge/async_task.h"
#include "bridge/callback_guard.h"
#include "bridge/globals.h"
#include "bridge/host_keepalive.h"
#include "bridge/id_argument.h"
#include "bridge/log.h"
#include "bridge/runtime.h"
#include "bridge/sync_task.h"
#include "napi_init.h"
#include "services/inspector_release.h"
#include "values/values.h"

namespace {

// Host thread: deletes the host references of a destroyed runtime's registrations.
// It runs behind every host call already queued, so a call still running when the
// runtime went has ended before its reference goes.
Variant releaseHostReferencesTask(std::shared_ptr<Array> references) {
    for (unsigned long i = 0; i < references->size(); ++i) {
        const Variant& element = (*references)[i];
        if (element.isVoidPtr() && !element.isNull()) {
            KESTREL_CALL(napi_delete_reference(napiEnv, static_cast<napi_ref>(element.asVoidPtr())));
        }
    }
    return Variant();
}

// Host thread: the destroy task is over, so the runtime no longer holds the host
// loop open. Letting go any earlier would let the host process end while the script
// thread is still tearing the runtime down inside the engine.
void runtimeGoneTask(int* id) {
    hostKeepAlive::runtimeDestroyed(*id);
}

struct ReportRuntimeGone {
    int id;
    ~ReportRuntimeGone() { SendAsyncTask<int>(ntTaskQueue, new int(id), runtimeGoneTask); }
};

// Script thread.
void destroyRuntimeTask(int* idCell) {
    ReportRuntimeGone reportWhenDone{*idCell};
    Runtime* runtime = getRuntime(runtimeIdFromInt32(*idCell));
    if (runtime == nullptr) {
        KESTREL_LOG("JT:Destroy get runtime failed");
        return;
    }
    auto references = std::make_shared<Array>();
    for (auto& entry : runtime->callbacks) {
        auto* binding = static_cast<HostFunctionBinding*>(entry.second->data);
        NAPICallbackContext* context = binding->context.get();
        references->push(Variant(static_cast<void*>(context->napiRef)));
        // A host call still running through this registration drops its result when
        // it ends; otherwise there is nothing more to do, since the binding's share
        // keeps the context until the environment goes.
        markReleasedDuringCall(context);
    }
    runtime->callbacks.clear();
    runtime->jfuncCache.clearAll();
    if (runtime->callState == kRuntimeInCall) {
        runtime->callState = kRuntimeCloseDeferred;
    } else {
        closeRuntime(runtime->id);
    }
    if (references->size() != 0) {
        SendSyncTask<Array>(ntTaskQueue, references, releaseHostReferencesTask);
    }
}

napi_value DestroyImpl(napi_env env, napi_callback_info info) {
    size_t argc = 1;
    napi_value args[1] = {nullptr};
    KESTREL_CALL(napi_get_cb_info(env, info, &argc, args, nullptr, nullptr));
    auto* id = new int(0);
    if (KESTREL_CALL(napi_get_value_int32(env, args[0], id))) {
        *id = checkedInt32RuntimeId(env, args[0], *id, "Destroy");
    }
    if (jtTaskQueue == nullptr) {
        hostKeepAlive::runtimeDestroyed(*id);
    }
    const unsigned long runtimeId = runtimeIdFromInt32(*id);
    SendAsyncTask<int>(jtTaskQueue, id, destroyRuntimeTask);
    // A debugger may hold the script thread: the destroy task runs once it is let go.
    ntReleaseDebuggerHold(runtimeId);
    return nullptr;
}

}  // namespace

napi_value Destroy(napi_env env, napi_callback_info info) {
    return guardCallback("Destroy", static_cast<napi_value>(nullptr), [&] { return DestroyImpl(env, info); });
}
