// Host tasks that call into JavaScript run inside a Node-API callback scope, as any
// native callback from the event loop must: when the scope closes, the host runs the
// microtasks the call queued (promise continuations included), exactly as after a
// callback it made itself.
#ifndef KESTREL_BRIDGE_HOST_CALLBACK_SCOPE_H
#define KESTREL_BRIDGE_HOST_CALLBACK_SCOPE_H

#include <napi/native_api.h>

#include "bridge/scopes.h"

struct HostEnv;

// Host thread. Call once per environment, when its record is set up; the context is
// destroyed when the environment ends.
void initHostCallbackScope(HostEnv& host);

class HostCallbackScope {
public:
    explicit HostCallbackScope(napi_env env);
    ~HostCallbackScope();
    HostCallbackScope(const HostCallbackScope&) = delete;
    HostCallbackScope& operator=(const HostCallbackScope&) = delete;

private:
    napi_env env;
    // Declared first: the callback scope needs an open handle scope and closes before it.
    SafeNapiHandleScope handleScope;
    napi_callback_scope scope = nullptr;
};

#endif
