// The engine and the VM: V8 initialisation (on the host's platform or our own), isolates
// and their foreground tasks, VM scopes and heap statistics.
#include <cstdlib>
#include <mutex>

#include "inspector/inspector.h"
#include "jsvm_internal.h"

// From V8's debug interface (src/debug/debug-interface.h, exported by libnode): the
// platform V8 was initialised with, null before V8::InitializePlatform. It is the one
// question about V8's state that is safe to ask before V8 is initialised.
namespace v8 {
namespace debug {
v8::Platform* GetCurrentPlatform();
}  // namespace debug
}  // namespace v8

namespace jsvm {

Engine& GetEngine() {
    static Engine engine;
    return engine;
}

namespace {

// Inside a Node host V8 is already initialised with Node's platform, and only the host
// thread (with a context entered) can reach that platform. libjsvm.so is loaded by
// process.dlopen of a module that links it, on the host thread inside the dlopen call,
// so this constructor takes the platform then. Standalone there is no isolate and it
// does nothing: before V8 is initialised even Isolate::TryGetCurrent must not be asked
// (its thread-local key does not exist yet, and key 0 may belong to anyone).
__attribute__((constructor)) void CaptureHostPlatform() {
    if (v8::debug::GetCurrentPlatform() == nullptr) {
        return;
    }
    v8::Isolate* isolate = v8::Isolate::TryGetCurrent();
    if (isolate == nullptr || !isolate->InContext()) {
        return;
    }
    v8::HandleScope handleScope(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    if (context.IsEmpty()) {
        return;
    }
    node::Environment* environment = node::GetCurrentEnvironment(context);
    if (environment == nullptr) {
        return;
    }
    node::MultiIsolatePlatform* platform = node::GetMultiIsolatePlatform(environment);
    if (platform != nullptr) {
        GetEngine().hostPlatform = platform;
    }
}

std::mutex& InitMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

bool PumpForegroundTasks(VM* vm) {
    Engine& engine = GetEngine();
    bool nested = vm->callbackDepth > 0;
    if (vm->taskRunner) {
        v8::Isolate::Scope isolateScope(vm->isolate);
        return vm->taskRunner->RunDueTasks(nested) > 0;
    }
    // The default platform cannot hold back non-nestable tasks for us, so its queue is
    // only pumped with no script on the stack. Each pump runs a bounded number of tasks
    // so that a task re-posting itself cannot keep the caller here.
    if (nested || engine.platform == nullptr) {
        return false;
    }
    v8::Isolate::Scope isolateScope(vm->isolate);
    bool ran = false;
    for (int i = 0; i < 64; ++i) {
        if (!v8::platform::PumpMessageLoop(engine.platform, vm->isolate,
                                           v8::platform::MessageLoopBehavior::kDoNotWait)) {
            break;
        }
        ran = true;
    }
    return ran;
}

}  // namespace jsvm

using namespace jsvm;

JSVM_Status OH_JSVM_Init(const JSVM_InitOptions* options) {
    std::lock_guard<std::mutex> lock(InitMutex());
    Engine& engine = GetEngine();
    // The engine is initialised once per process, as on the platform: a second call
    // fails and leaves the engine as the first call made it, usable.
    if (engine.initialised.load(std::memory_order_acquire)) {
        return JSVM_GENERIC_FAILURE;
    }
    if (options != nullptr && options->argc != nullptr && options->argv != nullptr && *options->argc > 0) {
        v8::V8::SetFlagsFromCommandLine(options->argc, options->argv, options->removeFlags);
    }
    if (engine.hostPlatform != nullptr) {
        engine.platform = engine.hostPlatform;
    } else if (v8::debug::GetCurrentPlatform() != nullptr) {
        // V8 runs on a platform that was not captured (libjsvm.so loaded outside a
        // script call of a Node host): isolates could not be registered with it, and V8
        // cannot be initialised a second time.
        return JSVM_GENERIC_FAILURE;
    } else {
        // Kept for the life of the process: V8 cannot be initialised a second time, and
        // disposing it at exit would race with isolates that the process never destroyed.
        static v8::Platform* const ownPlatform = v8::platform::NewDefaultPlatform().release();
        engine.platform = ownPlatform;
        v8::V8::InitializePlatform(ownPlatform);
        if (!v8::V8::Initialize()) {
            return JSVM_GENERIC_FAILURE;
        }
    }
    engine.initialised.store(true, std::memory_order_release);
    return JSVM_OK;
}

JSVM_Status OH_JSVM_CreateVM(const JSVM_CreateVMOptions* options, JSVM_VM* result) {
    JSVM_CHECK_ARG(result);
    Engine& engine = GetEngine();
    JSVM_RETURN_IF_FALSE(engine.initialised.load(std::memory_order_acquire), JSVM_GENERIC_FAILURE);
    JSVM_CreateVMOptions opts{};
    if (options != nullptr) {
        opts = *options;
    }
    // Making a snapshot needs a SnapshotCreator in place of an isolate; not offered here.
    JSVM_RETURN_IF_FALSE(!opts.isForSnapshotting, JSVM_GENERIC_FAILURE);

    auto vm = std::make_unique<VM>();
    vm->allocator.reset(v8::ArrayBuffer::Allocator::NewDefaultAllocator());

    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = vm->allocator.get();
    if (opts.maxOldGenerationSize != 0) {
        params.constraints.set_max_old_generation_size_in_bytes(opts.maxOldGenerationSize);
    }
    if (opts.maxYoungGenerationSize != 0) {
        params.constraints.set_max_young_generation_size_in_bytes(opts.maxYoungGenerationSize);
    }
    if (opts.initialOldGenerationSize != 0) {
        params.constraints.set_initial_old_generation_size_in_bytes(opts.initialOldGenerationSize);
    }
    if (opts.initialYoungGenerationSize != 0) {
        params.constraints.set_initial_young_generation_size_in_bytes(opts.initialYoungGenerationSize);
    }
    v8::StartupData snapshot{opts.snapshotBlobData, static_cast<int>(opts.snapshotBlobSize)};
    if (opts.snapshotBlobData != nullptr) {
        // V8 aborts the process on a blob whose version does not match, and its own version
        // check aborts on a blob too short to hold the header: refuse both here.
        constexpr size_t kMinimumSnapshotSize = 1024;
        JSVM_RETURN_IF_FALSE(opts.snapshotBlobSize >= kMinimumSnapshotSize && opts.snapshotBlobSize <= INT32_MAX,
                             JSVM_INVALID_ARG);
        JSVM_RETURN_IF_FALSE(snapshot.IsValid(), JSVM_INVALID_ARG);
        params.snapshot_blob = &snapshot;
    }

    if (engine.hostPlatform != nullptr) {
        // Node's platform must know the isolate before it is initialised, and sends its
        // foreground tasks to our queue, which this VM's thread pumps.
        vm->taskRunner = std::make_shared<ForegroundTaskRunner>();
        vm->delegate = std::make_unique<PlatformDelegate>(vm->taskRunner);
        vm->isolate = v8::Isolate::Allocate();
        engine.hostPlatform->RegisterIsolate(vm->isolate, vm->delegate.get());
        v8::Isolate::Initialize(vm->isolate, params);
    } else {
        vm->isolate = v8::Isolate::New(params);
    }
    if (vm->isolate == nullptr) {
        return JSVM_GENERIC_FAILURE;
    }
    vm->isolate->SetData(kIsolateSlotVM, vm.get());
    // Promise continuations run as soon as no script is on the stack, including right
    // after a deferred is settled from native code.
    vm->isolate->SetMicrotasksPolicy(v8::MicrotasksPolicy::kAuto);
    *result = reinterpret_cast<JSVM_VM>(vm.release());
    return JSVM_OK;
}

JSVM_Status OH_JSVM_DestroyVM(JSVM_VM jsvmVm) {
    JSVM_CHECK_ARG(jsvmVm);
    VM* vm = ToVM(jsvmVm);
    Engine& engine = GetEngine();

    // Not while script of this VM is on the stack, nor while its isolate is entered under
    // another VM's scope (see CloseVMScope).
    JSVM_RETURN_IF_FALSE(vm->callbackDepth == 0, JSVM_GENERIC_FAILURE);
    JSVM_RETURN_IF_FALSE(vm->openVMScopes == 0 || v8::Isolate::TryGetCurrent() == vm->isolate, JSVM_GENERIC_FAILURE);

    while (!vm->envs.empty()) {
        DestroyEnvironment(*vm->envs.begin());
    }
    {
        v8::Isolate::Scope isolateScope(vm->isolate);
        for (CallbackBundle* bundle : vm->orphanedCallbacks) {
            delete bundle;
        }
        vm->orphanedCallbacks.clear();
        vm->wrapKey.Reset();
        while (!vm->scopes.empty()) {
            delete vm->scopes.back();
            vm->scopes.pop_back();
        }
    }
    // An entered isolate cannot be disposed: leave the scopes its owner left open, which
    // is only possible while no other isolate was entered on top of them.
    for (; vm->openVMScopes > 0 && v8::Isolate::TryGetCurrent() == vm->isolate; --vm->openVMScopes) {
        vm->isolate->Exit();
    }
    JSVM_RETURN_IF_FALSE(vm->openVMScopes == 0, JSVM_GENERIC_FAILURE);
    // With every env (and so every context registration) gone, V8's inspector goes
    // while the isolate it instruments still exists.
    vm->inspector.reset();

    if (vm->taskRunner) {
        engine.hostPlatform->UnregisterIsolate(vm->isolate);
        vm->taskRunner->Shutdown();
    } else {
        v8::platform::NotifyIsolateShutdown(engine.platform, vm->isolate);
    }
    vm->isolate->Dispose();
    vm->isolate = nullptr;
    delete vm;
    return JSVM_OK;
}

JSVM_Status OH_JSVM_OpenVMScope(JSVM_VM jsvmVm, JSVM_VMScope* result) {
    JSVM_CHECK_ARG(jsvmVm);
    JSVM_CHECK_ARG(result);
    VM* vm = ToVM(jsvmVm);
    vm->isolate->Enter();
    ++vm->openVMScopes;
    *result = reinterpret_cast<JSVM_VMScope>(vm);
    PumpForegroundTasks(vm);
    return JSVM_OK;
}

JSVM_Status OH_JSVM_CloseVMScope(JSVM_VM jsvmVm, JSVM_VMScope scope) {
    JSVM_CHECK_ARG(jsvmVm);
    JSVM_CHECK_ARG(scope);
    VM* vm = ToVM(jsvmVm);
    JSVM_RETURN_IF_FALSE(scope == reinterpret_cast<JSVM_VMScope>(vm), JSVM_INVALID_ARG);
    JSVM_RETURN_IF_FALSE(vm->openVMScopes > 0, JSVM_GENERIC_FAILURE);
    // A VM scope enters the isolate (so the calls inside it need not each enter it anew),
    // and V8 keeps entered isolates as a per-thread stack: the scopes of several VMs on one
    // thread close in reverse order of opening.
    JSVM_RETURN_IF_FALSE(v8::Isolate::TryGetCurrent() == vm->isolate, JSVM_GENERIC_FAILURE);
    PumpForegroundTasks(vm);
    --vm->openVMScopes;
    vm->isolate->Exit();
    return JSVM_OK;
}

// The embedder's event loop gives the VM its turns here: the foreground tasks that are
// due (GC steps, finalisation cleanups, compile completions) and the protocol messages
// that reached the VM's open inspector endpoints. Each call ends: tasks posted while it
// runs wait for the next.
JSVM_Status OH_JSVM_PumpMessageLoop(JSVM_VM jsvmVm, bool* result) {
    JSVM_CHECK_ARG(jsvmVm);
    JSVM_CHECK_ARG(result);
    VM* vm = ToVM(jsvmVm);
    JSVM_RETURN_IF_FALSE(vm->isolate != nullptr, JSVM_INVALID_ARG);
    bool ran = PumpForegroundTasks(vm);
    if (vm->inspector) {
        v8::Isolate::Scope isolateScope(vm->isolate);
        ran = inspector::jtServeIsolate(static_cast<inspector::IsolateInspector*>(vm->inspector.get())) || ran;
    }
    *result = ran;
    return JSVM_OK;
}

JSVM_Status OH_JSVM_PerformMicrotaskCheckpoint(JSVM_VM jsvmVm) {
    JSVM_CHECK_ARG(jsvmVm);
    VM* vm = ToVM(jsvmVm);
    JSVM_RETURN_IF_FALSE(vm->isolate != nullptr, JSVM_INVALID_ARG);
    v8::Isolate::Scope isolateScope(vm->isolate);
    v8::HandleScope handleScope(vm->isolate);
    vm->isolate->PerformMicrotaskCheckpoint();
    return JSVM_OK;
}

JSVM_Status OH_JSVM_GetHeapStatistics(JSVM_VM jsvmVm, JSVM_HeapStatistics* result) {
    JSVM_CHECK_ARG(jsvmVm);
    JSVM_CHECK_ARG(result);
    VM* vm = ToVM(jsvmVm);
    v8::HeapStatistics stats;
    vm->isolate->GetHeapStatistics(&stats);
    result->totalHeapSize = stats.total_heap_size();
    result->totalHeapSizeExecutable = stats.total_heap_size_executable();
    result->totalPhysicalSize = stats.total_physical_size();
    result->totalAvailableSize = stats.total_available_size();
    result->usedHeapSize = stats.used_heap_size();
    result->heapSizeLimit = stats.heap_size_limit();
    result->mallocedMemory = stats.malloced_memory();
    result->externalMemory = stats.external_memory();
    result->peakMallocedMemory = stats.peak_malloced_memory();
    result->numberOfNativeContexts = stats.number_of_native_contexts();
    result->numberOfDetachedContexts = stats.number_of_detached_contexts();
    result->totalGlobalHandlesSize = stats.total_global_handles_size();
    result->usedGlobalHandlesSize = stats.used_global_handles_size();
    return JSVM_OK;
}
