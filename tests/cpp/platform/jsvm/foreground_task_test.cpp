// Foreground tasks of the VM's isolate run on the VM's thread when it enters the engine.
#include <thread>

#include "jsvm_test_util.h"

namespace {

using JsvmForegroundTask = JsvmTest;

std::thread::id cleanupThread;

JSVM_Value NoteThread(JSVM_Env env, JSVM_CallbackInfo) {
    cleanupThread = std::this_thread::get_id();
    JSVM_Value undefined = nullptr;
    OH_JSVM_GetUndefined(env, &undefined);
    return undefined;
}

TEST_F(JsvmForegroundTask, FinalizationRegistryCleanupRunsAfterTheScriptOnThisThread) {
    // V8 queues the cleanup of a finalization registry as a foreground task after the GC
    // that found the dead object; only a pump of the isolate's queue runs it.
    JSVM_CallbackStruct callback{NoteThread, nullptr};
    JSVM_Value function = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_CreateFunction(env, "noteThread", SIZE_MAX, &callback, &function));
    SetGlobal("noteThread", function);
    cleanupThread = std::thread::id();
    Run("globalThis.cleaned = [];"
        "globalThis.registry = new FinalizationRegistry(token => { cleaned.push(token); noteThread(); });"
        "(() => { registry.register({}, 'token'); })();"
        "gc();"
        "cleaned.length");
    JSVM_Value cleaned = nullptr;
    ASSERT_JSVM_OK(OH_JSVM_GetNamedProperty(env, Global(), "cleaned", &cleaned));
    EXPECT_EQ("token", Text(cleaned));
    EXPECT_EQ(std::this_thread::get_id(), cleanupThread);
}

TEST_F(JsvmForegroundTask, ManyGarbageCollectionsLeaveTheVmUsable) {
    // Incremental marking, scavenges and memory-reducer tasks come and go through the
    // queue; the VM must stay consistent and be destroyable with tasks still queued.
    Run("globalThis.keep = [];"
        "for (let i = 0; i < 200; ++i) { const a = new Array(10000).fill(i); if (i % 20 === 0) keep.push(a); }"
        "gc();");
    EXPECT_EQ("10", Text(Run("keep.length")));
}

}  // namespace
