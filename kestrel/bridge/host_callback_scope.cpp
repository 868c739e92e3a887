/*
 * Wraps host tasks that call JavaScript in a callback scope, using the async context made once per
 * environment. When a step fails or the environment is ending, scope stays null and only the
 * handle scope is open.
 */
#include "bridge/host_callback_scope.h"

#include <memory>

#include "bridge/host_env.h"
#include "bridge/log.h"

void initHostCallbackScope(HostEnv& host) {
    napi_value name = nullptr;
    napi_async_context context = nullptr;
    if (KESTREL_CALL(napi_create_string_utf8(host.env, "kestrel", NAPI_AUTO_LENGTH, &name)) &&
        KESTREL_CALL(napi_async_init(host.env, nullptr, name, &context))) {
        // Stored only when both calls succeed; a null context makes the constructor skip the
        // callback scope.
        host.asyncContext = context;
    }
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
    // This body runs before the member handleScope is destroyed, so the callback scope closes
    // while its handle scope is still open.
    if (scope != nullptr) {
        KESTREL_CALL(napi_close_callback_scope(env, scope));
    }
}
