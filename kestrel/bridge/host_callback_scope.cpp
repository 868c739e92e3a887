#include "bridge/host_callback_scope.h"

#include "bridge/log.h"

namespace {

napi_env asyncEnv = nullptr;
napi_async_context asyncContext = nullptr;

}  // namespace

void initHostCallbackScope(napi_env env) {
    napi_value name = nullptr;
    napi_async_context context = nullptr;
    if (KESTREL_CALL(napi_create_string_utf8(env, "kestrel", NAPI_AUTO_LENGTH, &name)) &&
        KESTREL_CALL(napi_async_init(env, nullptr, name, &context))) {
        asyncEnv = env;
        asyncContext = context;
    }
}

HostCallbackScope::HostCallbackScope(napi_env env) : env(env), handleScope(env) {
    napi_value resource = nullptr;
    if (env == asyncEnv && asyncContext != nullptr && KESTREL_CALL(napi_create_object(env, &resource))) {
        KESTREL_CALL(napi_open_callback_scope(env, resource, asyncContext, &scope));
    }
}

HostCallbackScope::~HostCallbackScope() {
    if (scope != nullptr) {
        KESTREL_CALL(napi_close_callback_scope(env, scope));
    }
}
