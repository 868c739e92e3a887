// "registerFunction": an ArkTS function becomes a global function of a runtime.
#include <cmath>
#include <memory>
#include <string>

#include "bridge/async_task.h"
#include "bridge/callback_guard.h"
#include "bridge/globals.h"
#include "bridge/id_argument.h"
#include "bridge/log.h"
#include "bridge/runtime.h"
#include "bridge/scopes.h"
#include "calls/callback_context.h"
#include "calls/host_call.h"
#include "napi_init.h"
#include "values/napi_conversion.h"

namespace {

struct WorkData {
    std::string name;
    std::shared_ptr<NAPICallbackContext> context;
    // Until the registration task has taken the context, a record freed unrun (the
    // script thread is gone) still owes the host reference its deletion.
    ~WorkData() {
        if (context != nullptr) {
            releaseNapiRef(context->napiRef);
        }
    }
};

// Script thread.
void registerFunctionTask(WorkData* work) {
    std::shared_ptr<NAPICallbackContext> context = std::move(work->context);
    Runtime* runtime = getRuntime(context->runtimeId);
    if (runtime == nullptr) {
        KESTREL_LOG("JT:RegisterFunction get runtime failed");
        releaseCallbackContext(context.get());
        return;
    }
    SafeJsvmHandleScope scope(runtime->env);
    auto existing = runtime->callbacks.find(work->name);
    if (existing != runtime->callbacks.end()) {
        releaseCallbackContext(static_cast<HostFunctionBinding*>(existing->second->data)->context.get());
        runtime->callbacks.erase(existing);
    }
    auto binding = std::make_unique<HostFunctionBinding>();
    binding->context = std::move(context);
    binding->callback.callback = JSVMCallFunction;
    binding->callback.data = binding.get();
    JSVM_CallbackStruct* callback = &binding->callback;
    runtime->callbacks[work->name] = callback;
    runtime->bindings.push_back(std::move(binding));

    JSVM_Value global = nullptr;
    KESTREL_CALL(OH_JSVM_GetGlobal(runtime->env, &global));
    // Configurable, so that registering the name again can rebind it; a script that
    // kept the old function gets "CALLBACK_INVALID" from it.
    JSVM_PropertyDescriptor descriptor{work->name.c_str(), nullptr, callback, nullptr, nullptr, nullptr,
                                       JSVM_CONFIGURABLE};
    KESTREL_CALL(OH_JSVM_DefineProperties(runtime->env, global, 1, &descriptor));
}

// A global's name as the engine takes it: a NUL would end the name early, defining a
// different global than the one asked for.
bool functionNameArgument(napi_env env, napi_value value, std::string& name) {
    if (!stringArgument(env, value, name)) {
        KESTREL_LOG("NT:RegisterFunction function name is not a string, nothing registered");
        return false;
    }
    if (name.find('\0') != std::string::npos) {
        KESTREL_LOG("NT:RegisterFunction function name contains NUL, nothing registered");
        return false;
    }
    return true;
}

napi_value RegisterFunctionImpl(napi_env env, napi_callback_info info) {
    auto work = std::make_unique<WorkData>();
    auto context = std::make_shared<NAPICallbackContext>();
    context->napiEnv = env;
    size_t argc = 3;
    napi_value args[3] = {nullptr, nullptr, nullptr};
    KESTREL_CALL(napi_get_cb_info(env, info, &argc, args, nullptr, nullptr));
    context->runtimeId = runtimeIdArgument(env, args[0], "RegisterFunction");
    if (context->runtimeId == 0 || !functionNameArgument(env, args[1], work->name)) {
        return nullptr;
    }
    if (!KESTREL_CALL(napi_create_reference(env, args[2], 1, &context->napiRef))) {
        return nullptr;
    }
    work->context = std::move(context);
    SendAsyncTask<WorkData>(jtTaskQueue, work.release(), registerFunctionTask);
    return nullptr;
}

}  // namespace

napi_value RegisterFunction(napi_env env, napi_callback_info info) {
    return guardCallback("RegisterFunction", static_cast<napi_value>(nullptr),
                         [&] { return RegisterFunctionImpl(env, info); });
}
