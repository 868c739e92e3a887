// Handle-scope guards for both engines. Each opens a scope for one C++ scope and
// closes it at the end, logging failed calls.
#ifndef KESTREL_BRIDGE_SCOPES_H
#define KESTREL_BRIDGE_SCOPES_H

#include <ark_runtime/jsvm.h>
#include <napi/native_api.h>

#include "bridge/log.h"

// Script thread only.
class SafeJsvmHandleScope {
public:
    explicit SafeJsvmHandleScope(JSVM_Env env) : env(env) { KESTREL_CALL(OH_JSVM_OpenHandleScope(env, &handleScope)); }
    ~SafeJsvmHandleScope() {
        if (handleScope != nullptr) {
            KESTREL_CALL(OH_JSVM_CloseHandleScope(env, handleScope));
        }
    }
    SafeJsvmHandleScope(const SafeJsvmHandleScope&) = delete;
    SafeJsvmHandleScope& operator=(const SafeJsvmHandleScope&) = delete;

private:
    JSVM_Env env;
    JSVM_HandleScope handleScope = nullptr;
};

// Host thread only.
class SafeNapiHandleScope {
public:
    explicit SafeNapiHandleScope(napi_env env) : env(env) { KESTREL_CALL(napi_open_handle_scope(env, &handleScope)); }
    ~SafeNapiHandleScope() {
        if (handleScope != nullptr) {
            KESTREL_CALL(napi_close_handle_scope(env, handleScope));
        }
    }
    SafeNapiHandleScope(const SafeNapiHandleScope&) = delete;
    SafeNapiHandleScope& operator=(const SafeNapiHandleScope&) = delete;

private:
    napi_env env;
    napi_handle_scope handleScope = nullptr;
};

#endif
