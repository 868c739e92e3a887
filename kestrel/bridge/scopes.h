// Handle-scope guards for both engines. Each opens a scope for one C++ scope and
// closes it at the end, logging failed calls.
#ifndef KESTREL_BRIDGE_SCOPES_H
#define KESTREL_BRIDGE_SCOPES_H

#include <ark_runtime/jsvm.h>
#include <napi/native_api.h>

#include "common/log.h"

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

// Script thread only: a scope whose one value, escaped, outlives it (the value a
// callback hands back out of its own handle scope).
class SafeJsvmEscapableHandleScope {
public:
    explicit SafeJsvmEscapableHandleScope(JSVM_Env env) : env(env) {
        KESTREL_CALL(OH_JSVM_OpenEscapableHandleScope(env, &scope));
    }
    ~SafeJsvmEscapableHandleScope() {
        if (scope != nullptr) {
            KESTREL_CALL(OH_JSVM_CloseEscapableHandleScope(env, scope));
        }
    }
    SafeJsvmEscapableHandleScope(const SafeJsvmEscapableHandleScope&) = delete;
    SafeJsvmEscapableHandleScope& operator=(const SafeJsvmEscapableHandleScope&) = delete;

    JSVM_Value escape(JSVM_Value value) {
        if (value == nullptr || scope == nullptr) {
            return value;
        }
        JSVM_Value escaped = nullptr;
        return KESTREL_CALL(OH_JSVM_EscapeHandle(env, scope, value, &escaped)) ? escaped : nullptr;
    }

private:
    JSVM_Env env;
    JSVM_EscapableHandleScope scope = nullptr;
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
