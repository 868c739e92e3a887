// "registerFunction": an ArkTS function becomes a global function of a runtime.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bridge/callback_guard.h"
#include "bridge/cross_thread.h"
#include "bridge/globals.h"
#include "bridge/handles.h"
#include "bridge/host_env.h"
#include "bridge/runtime.h"
#include "bridge/scopes.h"
#include "calls/host_call.h"
#include "calls/register_function.h"
#include "common/log.h"
#include "values/host_arguments.h"
#include "values/napi_conversion.h"

namespace {

struct RegisterRequest {
    std::string name;
    std::shared_ptr<HostFunctionRegistration> registration;
    // Until the registration task has taken the registration, a record freed unrun (the
    // script thread is gone) still owes the host reference its deletion.
    ~RegisterRequest() {
        if (registration != nullptr) {
            releaseNapiRef(registration->host, registration->napiRef);
        }
    }
};

// What a binding holds in native memory: the records while it is active, and only the
// binding itself (the callback struct the VM's function points to) once replaced.
constexpr int64_t kReplacedBindingBytes = sizeof(HostFunctionBinding) + sizeof(BindingRecord);
int64_t activeBindingBytes(const std::string& name) {
    return kReplacedBindingBytes + static_cast<int64_t>(sizeof(HostFunctionRegistration) + name.size());
}

// Below this many records the runtime's bindings are not swept.
constexpr size_t kMinBindingsForSweep = 64;

// Script thread. Whether a weak reference's function was collected.
bool functionCollected(JSVM_Env env, JSVM_Ref function) {
    JSVM_Value value = nullptr;
    return KESTREL_CALL(OH_JSVM_GetReferenceValue(env, function, &value)) && value == nullptr;
}

// Script thread. Frees the replaced bindings whose function was collected: nothing can
// call them any more, and no host call through one is in flight, since a function is
// on the script's stack for as long as its call lasts (a bridged promise holds the
// registration, not the binding). Runs when the records have doubled since the last sweep,
// so its cost spreads over the registrations.
void sweepReplacedBindings(Runtime* runtime) {
    std::vector<BindingRecord>& records = runtime->bindings;
    if (records.size() < kMinBindingsForSweep || records.size() < 2 * runtime->bindingsAfterSweep) {
        return;
    }
    JSVM_Env env = runtime->env;
    SafeJsvmHandleScope scope(env);
    auto end = std::remove_if(records.begin(), records.end(), [env](const BindingRecord& record) {
        if (record.binding->registration != nullptr || record.function == nullptr ||
            !functionCollected(env, record.function)) {
            return false;
        }
        KESTREL_CALL(OH_JSVM_DeleteReference(env, record.function));
        return true;
    });
    runtime->bindingMemory.adjust(env, -kReplacedBindingBytes * static_cast<int64_t>(records.end() - end));
    records.erase(end, records.end());
    runtime->bindingsAfterSweep = records.size();
}

// Script thread. A weak reference to the global function just defined under name, or
// null (its binding then stays until the runtime goes).
JSVM_Ref watchFunction(JSVM_Env env, JSVM_Value global, const std::string& name) {
    JSVM_Value function = nullptr;
    JSVM_ValueType type = JSVM_UNDEFINED;
    JSVM_Ref ref = nullptr;
    if (!KESTREL_CALL(OH_JSVM_GetNamedProperty(env, global, name.c_str(), &function)) ||
        !KESTREL_CALL(OH_JSVM_Typeof(env, function, &type)) || type != JSVM_FUNCTION) {
        return nullptr;
    }
    return KESTREL_CALL(OH_JSVM_CreateReference(env, function, 0, &ref)) ? ref : nullptr;
}

// Script thread.
void registerFunctionTask(RegisterRequest* work) {
    std::shared_ptr<HostFunctionRegistration> registration = std::move(work->registration);
    Runtime* runtime = getLiveRuntime(registration->runtimeId, registration->host.get(), "RegisterFunction");
    if (runtime == nullptr) {
        releaseRegistration(registration.get());
        return;
    }
    SafeJsvmHandleScope scope(runtime->env);
    auto existing = runtime->callbacks.find(work->name);
    if (existing != runtime->callbacks.end()) {
        // The replaced binding keeps only itself until the VM collects its function: the
        // registration goes now (a host call still in flight holds a share of its own), and a
        // later call through the old function finds none and throws CALLBACK_INVALID.
        auto* replaced = static_cast<HostFunctionBinding*>(existing->second->data);
        releaseRegistration(replaced->registration.get());
        replaced->registration.reset();
        runtime->callbacks.erase(existing);
        runtime->bindingMemory.adjust(runtime->env, kReplacedBindingBytes - activeBindingBytes(work->name));
    }
    sweepReplacedBindings(runtime);
    registration->life = runtime->life;
    auto binding = std::make_unique<HostFunctionBinding>();
    binding->registration = std::move(registration);
    binding->callback.callback = callHostFunction;
    binding->callback.data = binding.get();
    JSVM_CallbackStruct* callback = &binding->callback;
    runtime->callbacks[work->name] = callback;

    JSVM_Value global = nullptr;
    KESTREL_CALL(OH_JSVM_GetGlobal(runtime->env, &global));
    // Configurable, so that registering the name again can rebind it; a script that
    // kept the old function gets "CALLBACK_INVALID" from it.
    JSVM_PropertyDescriptor descriptor{work->name.c_str(), nullptr, callback, nullptr, nullptr, nullptr,
                                       JSVM_CONFIGURABLE};
    BindingRecord record;
    record.binding = std::move(binding);
    if (KESTREL_CALL(OH_JSVM_DefineProperties(runtime->env, global, 1, &descriptor))) {
        record.function = watchFunction(runtime->env, global, work->name);
    }
    runtime->bindings.push_back(std::move(record));
    runtime->bindingMemory.adjust(runtime->env, activeBindingBytes(work->name));
}

// A global's name as the engine takes it: a NUL would end the name early, defining a
// different global than the one asked for.
bool functionNameArgument(const HostArguments& arguments, size_t index, std::string& name) {
    if (!arguments.string(index, name)) {
        KESTREL_LOG("NT:RegisterFunction function name is not a string, nothing registered");
        return false;
    }
    if (name.find('\0') != std::string::npos) {
        KESTREL_LOG("NT:RegisterFunction function name contains NUL, nothing registered");
        return false;
    }
    return true;
}

napi_value RegisterFunctionImpl(HostArguments& arguments) {
    napi_env env = arguments.env;
    auto work = std::make_unique<RegisterRequest>();
    auto registration = std::make_shared<HostFunctionRegistration>();
    registration->host = std::move(arguments.caller);
    registration->napiEnv = env;
    registration->runtimeId = arguments.runtimeId(0, "RegisterFunction");
    if (registration->runtimeId == 0 || !functionNameArgument(arguments, 1, work->name)) {
        return nullptr;
    }
    napi_value function = arguments[2];
    napi_valuetype type = napi_undefined;
    if (function == nullptr || !KESTREL_CALL(napi_typeof(env, function, &type)) || type != napi_function) {
        // Registered all the same: each call of it then fails with GENERAL_ERROR.
        KESTREL_LOG("NT:RegisterFunction function is not a function, its calls will fail");
    }
    // Only objects can be held by a reference; a primitive registers without one, and
    // each call of it fails as a call of any other non-function does.
    if (type == napi_function || type == napi_object) {
        if (!KESTREL_CALL(napi_create_reference(env, function, 1, &registration->napiRef))) {
            return nullptr;
        }
        registration->host->registrationRefs.add(registration->napiRef);
    }
    work->registration = std::move(registration);
    SendAsyncTask(jtTaskQueue.load(std::memory_order_acquire), std::move(work), registerFunctionTask);
    return nullptr;
}

}  // namespace

napi_value RegisterFunction(napi_env env, napi_callback_info info) {
    return hostEntry("RegisterFunction", env, info, RegisterFunctionImpl);
}
