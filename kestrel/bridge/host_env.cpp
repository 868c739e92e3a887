#include "bridge/host_env.h"

#include "bridge/host_callback_scope.h"
#include "bridge/host_env_end.h"
#include "bridge/log.h"

namespace {

// Host thread: the instance data's share goes with the environment.
void deleteShare(napi_env /*env*/, void* data, void* /*hint*/) {
    delete static_cast<std::shared_ptr<HostEnv>*>(data);
}

// Host thread: for a record that will not be used, closes the queue's handle; the
// record stays until the loop has let go of the handle.
void discard(const std::shared_ptr<HostEnv>& host) {
    host->queue.shutdown([host] {});
}

// The function holder.name of the environment's global object, held by a reference.
napi_ref referenceBuiltin(napi_env env, const char* holder, const char* name) {
    napi_value global = nullptr;
    napi_value object = nullptr;
    napi_value function = nullptr;
    napi_valuetype type = napi_undefined;
    napi_ref reference = nullptr;
    if (!KESTREL_CALL(napi_get_global(env, &global)) ||
        !KESTREL_CALL(napi_get_named_property(env, global, holder, &object)) ||
        !KESTREL_CALL(napi_get_named_property(env, object, name, &function)) ||
        !KESTREL_CALL(napi_typeof(env, function, &type)) || type != napi_function ||
        !KESTREL_CALL(napi_create_reference(env, function, 1, &reference))) {
        KESTREL_LOG("NT:%{public}s.%{public}s not found, values made piece by piece", holder, name);
        return nullptr;
    }
    return reference;
}

napi_value referencedBuiltin(napi_env env, napi_ref HostEnv::*member) {
    std::shared_ptr<HostEnv> host = hostEnvOf(env);
    napi_value function = nullptr;
    if (host == nullptr || (*host).*member == nullptr ||
        !KESTREL_CALL(napi_get_reference_value(env, (*host).*member, &function))) {
        return nullptr;
    }
    return function;
}

napi_value doNothing(napi_env /*env*/, napi_callback_info /*info*/) {
    return nullptr;
}

}  // namespace

std::shared_ptr<HostEnv> attachHostEnv(napi_env env) {
    uv_loop_s* loop = nullptr;
    if (!KESTREL_CALL(napi_get_uv_event_loop(env, &loop)) || loop == nullptr) {
        return nullptr;
    }
    auto host = std::make_shared<HostEnv>(env, loop);
    // Held open only while script-side work may come back (see host_keepalive.h).
    host->queue.setKeepsLoopAlive(false);
    // The hook's share, taken over by the hook when the environment ends.
    auto* hookShare = new std::shared_ptr<HostEnv>(host);
    if (!KESTREL_CALL(napi_add_async_cleanup_hook(env, endHostEnv, hookShare, &host->cleanupHook))) {
        delete hookShare;
        discard(host);
        return nullptr;
    }
    auto* dataShare = new std::shared_ptr<HostEnv>(host);
    if (!KESTREL_CALL(napi_set_instance_data(env, dataShare, deleteShare, nullptr))) {
        // The hook still closes the queue when the environment ends.
        delete dataShare;
        return nullptr;
    }
    initHostCallbackScope(*host);
    host->jsonParse = referenceBuiltin(env, "JSON", "parse");
    host->objectValues = referenceBuiltin(env, "Object", "values");
    return host;
}

std::shared_ptr<HostEnv> hostEnvOf(napi_env env) {
    void* data = nullptr;
    if (!KESTREL_CALL(napi_get_instance_data(env, &data)) || data == nullptr) {
        KESTREL_LOG("NT:no host environment record");
        return nullptr;
    }
    return *static_cast<std::shared_ptr<HostEnv>*>(data);
}

napi_value hostJsonParse(napi_env env) {
    return referencedBuiltin(env, &HostEnv::jsonParse);
}

napi_value hostObjectValues(napi_env env) {
    return referencedBuiltin(env, &HostEnv::objectValues);
}

bool hostRunsScript(napi_env env) {
    napi_value function = nullptr;
    napi_value receiver = nullptr;
    napi_value result = nullptr;
    // Both calls are expected to fail while the environment is torn down: their
    // statuses are the answer, not faults worth a line.
    return napi_create_function(env, "doNothing", NAPI_AUTO_LENGTH, doNothing, nullptr, &function) == napi_ok &&
           KESTREL_CALL(napi_get_undefined(env, &receiver)) &&
           napi_call_function(env, receiver, function, 0, nullptr, &result) == napi_ok;
}

void deleteRegistrationRef(HostEnv& host, napi_ref reference) {
    if (host.registrationRefs.erase(reference) != 0) {
        KESTREL_CALL(napi_delete_reference(host.env, reference));
    }
}
