/*
 * Collects promises rejected without a handler and logs those that still have none when a later
 * task runs. The engine calls onPromiseReject, which adds a pair of references (promise, reason)
 * to the runtime's unhandledRejections, or drops the pair when a handler arrives late. The first
 * addition queues reportRejectionsTask, which takes the whole list, reports the reasons and
 * deletes the references. The two share rejectionReportQueued, which keeps it to one queued task
 * per batch.
 */
#include "services/unhandled_rejections.h"

#include <memory>
#include <string>

#include "bridge/callback_guard.h"
#include "bridge/cross_thread.h"
#include "bridge/globals.h"
#include "bridge/later_operations.h"
#include "bridge/runtime.h"
#include "bridge/scopes.h"
#include "common/log.h"
#include "services/script_globals.h"
#include "services/script_output.h"
#include "values/jsvm_exception.h"

namespace {

// The platform's handler type and events (ark_runtime/jsvm_types.h from API 18), spelled
// here so that the module builds with the headers of API 12, which lack them.
using RejectHandler = void (*)(JSVM_Env env, int event, JSVM_Value rejectInfo);
using SetRejectHandler = JSVM_Status (*)(JSVM_VM vm, RejectHandler handler);
constexpr int kRejectWithNoHandler = 1;
constexpr int kHandlerAddedAfterReject = 2;

// Carries the id, not a pointer: the runtime may be gone when the task runs, so the task looks it
// up again.
struct RejectionReport {
    RuntimeId runtimeId = 0;
};

// Null means the read failed; the exception it may have raised is taken here so that it does not
// stay pending in the engine.
JSVM_Value propertyOf(JSVM_Env env, JSVM_Value object, const char* name) {
    JSVM_Value value = nullptr;
    if (!KESTREL_CALL(OH_JSVM_GetNamedProperty(env, object, name, &value))) {
        takeScriptException(env);
        return nullptr;
    }
    return value;
}

// Script thread, after the task in which the promises were rejected: the ones that got
// no handler meanwhile are reported. A rejection a script handles later in the same
// task (await, then, evaluate's own wait) is not.
void reportRejectionsTask(RejectionReport* work) {
    // The runtime may have closed meanwhile, its rejections with it: nothing to say.
    auto found = runtimes.find(work->runtimeId);
    if (found == runtimes.end()) {
        return;
    }
    Runtime* runtime = found->second;
    // The flag is cleared and the list swapped out before the loop, so a rejection arriving during
    // it goes into the emptied list and queues a task of its own, without disturbing the
    // iteration.
    runtime->rejectionReportQueued = false;
    std::vector<std::pair<JSVM_Ref, JSVM_Ref>> rejections;
    rejections.swap(runtime->unhandledRejections);
    JSVM_Env env = runtime->env;
    SafeJsvmHandleScope scope(env);
    for (auto& rejection : rejections) {
        JSVM_Value reason = nullptr;
        if (!KESTREL_CALL(OH_JSVM_GetReferenceValue(env, rejection.second, &reason))) {
            reason = nullptr;
        }
        ScriptGlobals* globals = scriptGlobalsOf(env);
        if (reason == nullptr || globals == nullptr) {
            // Nothing to describe it with.
        } else if (runtime->life->ended()) {
            KESTREL_LOG_INFO(
                "JT:Unhandled promise rejection in runtime %{public}lu after its app destroyed it: "
                "%{public}s",
                runtime->id, exceptionReport(env, reason).c_str());
        } else {
            reportScriptError(*globals, ScriptErrorSource::UnhandledRejection, "Unhandled promise rejection", reason);
        }
        // After the swap this list is the only holder of both references, so they are deleted on
        // every branch, reported or not.
        KESTREL_CALL(OH_JSVM_DeleteReference(env, rejection.first));
        KESTREL_CALL(OH_JSVM_DeleteReference(env, rejection.second));
    }
}

// Script thread, from inside the engine.
void onPromiseReject(JSVM_Env env, int event, JSVM_Value rejectInfo) {
    guardCallback("JT:PromiseReject", 0, [&] {
        if (event != kRejectWithNoHandler && event != kHandlerAddedAfterReject) {
            return 0;
        }
        Runtime* runtime = runtimeOfEnv(env);
        if (runtime == nullptr) {
            return 0;
        }
        SafeJsvmHandleScope scope(env);
        JSVM_Value promise = propertyOf(env, rejectInfo, "promise");
        if (promise == nullptr) {
            return 0;
        }
        // With A and B rejected in one task the list is [A, B]; a catch added to A leaves [B], and
        // only B is reported. Once the task has taken the list, nothing matches and the event has
        // no effect.
        if (event == kHandlerAddedAfterReject) {
            auto& pending = runtime->unhandledRejections;
            for (auto it = pending.begin(); it != pending.end(); ++it) {
                JSVM_Value held = nullptr;
                bool same = false;
                // Each reference is resolved and compared by identity, since two handles to one
                // promise need not be equal as pointers.
                if (KESTREL_CALL(OH_JSVM_GetReferenceValue(env, it->first, &held)) && held != nullptr &&
                    KESTREL_CALL(OH_JSVM_StrictEquals(env, held, promise, &same)) && same) {
                    KESTREL_CALL(OH_JSVM_DeleteReference(env, it->first));
                    KESTREL_CALL(OH_JSVM_DeleteReference(env, it->second));
                    pending.erase(it);
                    break;
                }
            }
            return 0;
        }
        JSVM_Value reason = propertyOf(env, rejectInfo, "value");
        JSVM_Ref promiseRef = nullptr;
        JSVM_Ref reasonRef = nullptr;
        // A null reason is a failed read, not JavaScript's null or undefined, which come as real
        // values.
        if (reason == nullptr || !KESTREL_CALL(OH_JSVM_CreateReference(env, promise, 1, &promiseRef))) {
            return 0;
        }
        if (!KESTREL_CALL(OH_JSVM_CreateReference(env, reason, 1, &reasonRef))) {
            KESTREL_CALL(OH_JSVM_DeleteReference(env, promiseRef));
            return 0;
        }
        runtime->unhandledRejections.emplace_back(promiseRef, reasonRef);
        // Three rejections before the task runs make three pairs but a single send.
        if (!runtime->rejectionReportQueued) {
            runtime->rejectionReportQueued = true;
            auto report = std::make_unique<RejectionReport>();
            report->runtimeId = runtime->id;
            SendAsyncTask(jtTaskQueue.load(std::memory_order_acquire), std::move(report), reportRejectionsTask);
        }
        return 0;
    });
}

}  // namespace

void watchUnhandledRejections(JSVM_VM vm) {
    // Looked up once; later VMs reuse the result, even a null one.
    static const auto setHandler =
        reinterpret_cast<SetRejectHandler>(findLaterOperation("OH_JSVM_SetHandlerForPromiseReject"));
    if (setHandler == nullptr) {
        static bool told = false;
        if (!told) {
            told = true;
            KESTREL_LOG("JT:unhandled promise rejections go unreported: the platform's JSVM-API is older than API 18");
        }
        return;
    }
    KESTREL_CALL(setHandler(vm, onPromiseReject));
}
