#include "bridge/host_env.h"

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "bridge/callback_guard.h"
#include "bridge/cross_thread.h"
#include "bridge/globals.h"
#include "bridge/runtime.h"
#include "common/log.h"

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

// The global constructor name and its prototype's get and set, as they are now; false
// when one is not there (the failed call is logged).
bool keyedCollection(napi_env env, const char* name, napi_value& constructor, napi_value& get, napi_value& set) {
    napi_value global = nullptr;
    napi_value prototype = nullptr;
    return KESTREL_CALL(napi_get_global(env, &global)) &&
           KESTREL_CALL(napi_get_named_property(env, global, name, &constructor)) &&
           KESTREL_CALL(napi_get_named_property(env, constructor, "prototype", &prototype)) &&
           KESTREL_CALL(napi_get_named_property(env, prototype, "get", &get)) &&
           KESTREL_CALL(napi_get_named_property(env, prototype, "set", &set));
}

// A reference to each value, in its slot, in order; false at the first that failed
// (logged), with the ones before it taken.
bool referenceEach(napi_env env, std::initializer_list<std::pair<napi_value, napi_ref*>> held) {
    for (const auto& [value, slot] : held) {
        if (!KESTREL_CALL(napi_create_reference(env, value, 1, slot))) {
            return false;
        }
    }
    return true;
}

// The global Map and its own get and set, which tell the objects a reading of an app
// value meets twice.
void referenceMap(napi_env env, HostEnv& host) {
    napi_value map = nullptr;
    napi_value get = nullptr;
    napi_value set = nullptr;
    napi_valuetype getType = napi_undefined;
    napi_valuetype setType = napi_undefined;
    if (!keyedCollection(env, "Map", map, get, set) || !KESTREL_CALL(napi_typeof(env, get, &getType)) ||
        !KESTREL_CALL(napi_typeof(env, set, &setType)) || getType != napi_function || setType != napi_function ||
        !referenceEach(env, {{map, &host.mapConstructor}, {get, &host.mapGet}, {set, &host.mapSet}})) {
        KESTREL_LOG("NT:Map not found, objects met twice in a value are copied where met");
    }
}

// A new WeakMap with WeakMap.prototype.get and set, each held by a reference.
void makeScriptFunctionTable(napi_env env, HostEnv& host) {
    napi_value constructor = nullptr;
    napi_value table = nullptr;
    napi_value get = nullptr;
    napi_value set = nullptr;
    if (!keyedCollection(env, "WeakMap", constructor, get, set) ||
        !KESTREL_CALL(napi_new_instance(env, constructor, 0, nullptr, &table)) ||
        !referenceEach(env, {{table, &host.scriptFunctionTable},
                             {get, &host.scriptFunctionTableGet},
                             {set, &host.scriptFunctionTableSet}})) {
        KESTREL_LOG("NT:WeakMap not found, script functions handed back arrive as undefined");
    }
}

napi_value referencedBuiltin(napi_env env, napi_ref HostEnv::*member) {
    std::shared_ptr<HostEnv> host = HostEnv::of(env);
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

// Host thread: the hook is done once the queue's handle has closed.
void closeQueue(const std::shared_ptr<HostEnv>& host) {
    if (host->asyncContext != nullptr) {
        KESTREL_CALL(napi_async_destroy(host->env, host->asyncContext));
        host->asyncContext = nullptr;
    }
    // The close callback holds a share: the record and its queue stay until the loop
    // has let go of the handle.
    std::function<void()> closed = [host] {
        napi_async_cleanup_hook_handle hook = host->cleanupHook;
        host->cleanupHook = nullptr;
        if (hook != nullptr) {
            KESTREL_CALL(napi_remove_async_cleanup_hook(hook));
        }
    };
    if (!host->queue.shutdown(closed)) {
        closed();
    }
}

// Host thread: deletes the host references the environment still holds for the bridge,
// then closes the queue, dropping the host work the script thread handed over and this
// thread has not started.
void releaseAndClose(const std::shared_ptr<HostEnv>& host) {
    host->registrationRefs.deleteAll(host->env);
    host->hostPromiseRefs.deleteAll(host->env);
    for (napi_ref* builtin :
         {&host->jsonParse, &host->objectValues, &host->arrayIsArray, &host->mapConstructor, &host->mapGet,
          &host->mapSet, &host->scriptFunctionTable, &host->scriptFunctionTableGet, &host->scriptFunctionTableSet}) {
        if (*builtin != nullptr) {
            KESTREL_CALL(napi_delete_reference(host->env, *builtin));
            *builtin = nullptr;
        }
    }
    closeQueue(host);
}

// Script thread, whenever it gets here: tears down the runtimes the ended environment
// created. Touches nothing of the environment itself: the host references went with
// it, and what a registration would post to its queue is refused.
void destroyRuntimesOf(const std::shared_ptr<HostEnv>& host) {
    guardCallback("JT:end host environment", 0, [&] {
        std::vector<RuntimeId> owned;
        for (const auto& entry : runtimes) {
            if (entry.second->host == host) {
                owned.push_back(entry.first);
            }
        }
        std::vector<napi_ref> deletedAlready;
        for (RuntimeId id : owned) {
            auto it = runtimes.find(id);
            if (it != runtimes.end()) {
                destroyRuntime(it->second, deletedAlready);
            }
        }
        return 0;
    });
}

}  // namespace

std::shared_ptr<HostEnv> HostEnv::attach(napi_env env) {
    uv_loop_s* loop = nullptr;
    if (!KESTREL_CALL(napi_get_uv_event_loop(env, &loop)) || loop == nullptr) {
        return nullptr;
    }
    auto host = std::make_shared<HostEnv>(env, loop);
    // Held open only while script-side work may come back.
    host->queue.setKeepsLoopAlive(false);
    // The hook's share, taken over by the hook when the environment ends.
    auto* hookShare = new std::shared_ptr<HostEnv>(host);
    if (!KESTREL_CALL(napi_add_async_cleanup_hook(env, end, hookShare, &host->cleanupHook))) {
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
    napi_value resourceName = nullptr;
    if (KESTREL_CALL(napi_create_string_utf8(env, "kestrel", NAPI_AUTO_LENGTH, &resourceName))) {
        KESTREL_CALL(napi_async_init(env, nullptr, resourceName, &host->asyncContext));
    }
    host->jsonParse = referenceBuiltin(env, "JSON", "parse");
    host->objectValues = referenceBuiltin(env, "Object", "values");
    host->arrayIsArray = referenceBuiltin(env, "Array", "isArray");
    referenceMap(env, *host);
    makeScriptFunctionTable(env, *host);
    return host;
}

std::shared_ptr<HostEnv> HostEnv::of(napi_env env) {
    void* data = nullptr;
    if (!KESTREL_CALL(napi_get_instance_data(env, &data)) || data == nullptr) {
        KESTREL_LOG("NT:no host environment record");
        return nullptr;
    }
    return *static_cast<std::shared_ptr<HostEnv>*>(data);
}

napi_value HostEnv::jsonParseOf(napi_env env) {
    return referencedBuiltin(env, &HostEnv::jsonParse);
}

napi_value HostEnv::objectValuesOf(napi_env env) {
    return referencedBuiltin(env, &HostEnv::objectValues);
}

napi_value HostEnv::arrayIsArrayOf(napi_env env) {
    return referencedBuiltin(env, &HostEnv::arrayIsArray);
}

bool HostEnv::identityMapOf(napi_env env, napi_value& map, napi_value& get, napi_value& set) {
    std::shared_ptr<HostEnv> host = HostEnv::of(env);
    napi_value constructor = nullptr;
    return host != nullptr && host->mapConstructor != nullptr &&
           KESTREL_CALL(napi_get_reference_value(env, host->mapConstructor, &constructor)) &&
           KESTREL_CALL(napi_get_reference_value(env, host->mapGet, &get)) &&
           KESTREL_CALL(napi_get_reference_value(env, host->mapSet, &set)) &&
           KESTREL_CALL(napi_new_instance(env, constructor, 0, nullptr, &map));
}

bool HostEnv::runsScript(napi_env env) {
    napi_value function = nullptr;
    napi_value receiver = nullptr;
    napi_value result = nullptr;
    // Both calls are expected to fail while the environment is torn down: their
    // statuses are the answer, not faults worth a line.
    return napi_create_function(env, "doNothing", NAPI_AUTO_LENGTH, doNothing, nullptr, &function) == napi_ok &&
           KESTREL_CALL(napi_get_undefined(env, &receiver)) &&
           napi_call_function(env, receiver, function, 0, nullptr, &result) == napi_ok;
}

void HostEnv::deleteRegistrationRef(napi_ref reference) {
    registrationRefs.deleteOnce(env, reference);
}

void HostEnv::runtimeCreated(RuntimeId id) {
    if (liveRuntimes.insert(id).second) {
        retain();
    }
}

void HostEnv::runtimeDestroyed(RuntimeId id) {
    if (liveRuntimes.erase(id) != 0) {
        release();
    }
}

void HostEnv::retain() {
    unsigned long before = holds++;
    updateKeepAlive(before);
}

void HostEnv::release() {
    if (holds == 0) {
        return;
    }
    unsigned long before = holds--;
    updateKeepAlive(before);
}

void HostEnv::updateKeepAlive(unsigned long holdsBefore) {
    // An ending environment's loop is held open until its queue has closed.
    if (ending.load(std::memory_order_relaxed)) {
        return;
    }
    if ((holdsBefore == 0) != (holds == 0)) {
        queue.setKeepsLoopAlive(holds != 0);
    }
}

void HostEnv::end(napi_async_cleanup_hook_handle handle, void* arg) {
    std::shared_ptr<HostEnv> host;
    {
        std::unique_ptr<std::shared_ptr<HostEnv>> share(static_cast<std::shared_ptr<HostEnv>*>(arg));
        if (share == nullptr || *share == nullptr) {
            KESTREL_CALL(napi_remove_async_cleanup_hook(handle));
            return;
        }
        host = std::move(*share);
    }
    host->cleanupHook = handle;
    host->ending.store(true, std::memory_order_release);
    // From here on its runtimes' scripts reach this environment no more, and the work it
    // queued for them and the script thread has not started is dropped.
    for (auto& entry : host->runtimeLives) {
        entry.second->end();
    }
    host->runtimeLives.clear();
    // The host runs the loop for the hook only while the loop is alive: the queue's
    // handle must count until it has closed.
    host->queue.setKeepsLoopAlive(true);
    // The environment does not wait for the script thread, which may be held by a
    // script that never returns: it tears the runtimes down when it gets to them.
    guardCallback("NT:end host environment", false, [&host] {
        TaskQueue* scriptQueue = jtTaskQueue.load(std::memory_order_acquire);
        return scriptQueue != nullptr && scriptQueue->enqueue([host] { destroyRuntimesOf(host); });
    });
    releaseAndClose(host);
}

HostCallbackScope::HostCallbackScope(napi_env env) : env(env), handleScope(env) {
    void* data = nullptr;
    if (!KESTREL_CALL(napi_get_instance_data(env, &data)) || data == nullptr) {
        return;
    }
    // An environment that is ending runs no more JavaScript of its own.
    const HostEnv& host = **static_cast<std::shared_ptr<HostEnv>*>(data);
    napi_value resource = nullptr;
    if (host.asyncContext != nullptr && !host.ending.load(std::memory_order_acquire) &&
        KESTREL_CALL(napi_create_object(env, &resource))) {
        KESTREL_CALL(napi_open_callback_scope(env, resource, host.asyncContext, &scope));
    }
}

HostCallbackScope::~HostCallbackScope() {
    if (scope != nullptr) {
        KESTREL_CALL(napi_close_callback_scope(env, scope));
    }
}
