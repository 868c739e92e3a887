// A script's call of a registered host function, shared by the script thread (which
// waits) and the host thread (which calls).
#ifndef KESTREL_CALLS_HOST_CALL_H
#define KESTREL_CALLS_HOST_CALL_H

#include <ark_runtime/jsvm.h>
#include <napi/native_api.h>

#include <memory>
#include <mutex>

#include "bridge/error.h"
#include "bridge/handles.h"
#include "values/containers.h"

struct HostCallRequest {
    std::shared_ptr<HostFunctionRegistration> registration;
    Array args;
    RuntimeId runtimeId = 0;
    // Script thread: the script promise of a bridged host promise.
    JSVM_Deferred deferred = nullptr;

    // The hand-over of a detected host promise. The host sets promiseRef and
    // isPromise; the script side reads them once its wait is over and then sets
    // scriptDone. A host call that finishes after scriptDone (its wait timed out)
    // deletes the reference itself, since nobody will read it.
    std::mutex mutex;
    napi_ref promiseRef = nullptr;
    bool isPromise = false;
    bool scriptDone = false;
    // Set by the host thread when the app function returned while its runtime was
    // still wanted: a destroy that comes after it does not take the answer back.
    bool answeredLive = false;
};

// The answer of a call into the host thread that did not come in time.
inline Variant callTimedOut() {
    return Variant(Error(kErrorCodeCallTimeout, kErrorMessageCallTimeout));
}

// The engine callback behind every registered global function. Script thread.
JSVM_Value callHostFunction(JSVM_Env env, JSVM_CallbackInfo info);

#endif
