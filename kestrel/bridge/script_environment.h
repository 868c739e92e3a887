// What a runtime adds to its environment's globals for scripts (console, timers, text
// encoding): made by the layer above when the runtime opens, ended by closeRuntime while
// the environment is still there, so that nothing of it outlives the runtime.
#ifndef KESTREL_BRIDGE_SCRIPT_ENVIRONMENT_H
#define KESTREL_BRIDGE_SCRIPT_ENVIRONMENT_H

#include <ark_runtime/jsvm.h>

class ScriptEnvironment {
public:
    virtual ~ScriptEnvironment() = default;
    // Script thread, once, before env is destroyed: cancels pending work and lets go
    // of every engine reference taken in env.
    virtual void close(JSVM_Env env) = 0;
};

#endif
