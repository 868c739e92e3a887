// A script's call of a registered host function, shared by the script thread (which
// waits) and the host thread (which calls).
#ifndef KESTREL_CALLS_HOST_CALL_H
#define KESTREL_CALLS_HOST_CALL_H

#include <ark_runtime/jsvm.h>
#include <napi/native_api.h>

#include <memory>
#include <mutex>

#include "calls/callback_context.h"
#include "values/values.h"

struct CallWorkData {
    std::shared_ptr<NAPICallbackContext> context;
    Array args;
    unsigned long runtimeId = 0;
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
};

// The engine callback behind every registered global function. Script thread.
JSVM_Value JSVMCallFunction(JSVM_Env env, JSVM_CallbackInfo info);

#endif
