#include "bridge/script_thread.h"

#include <ark_runtime/jsvm.h>
#include <dlfcn.h>

#include <atomic>
#include <thread>

#include "bridge/globals.h"
#include "bridge/process_end.h"
#include "bridge/task_queue.h"
#include "common/log.h"

// Made when the library loads and never destroyed (bridge/globals.h).
uv_loop_s* jtLoop = nullptr;
std::mutex& jtLoopMtx = *new std::mutex();
std::condition_variable& jtLoopCv = *new std::condition_variable();
std::atomic<TaskQueue*> jtTaskQueue{nullptr};
JSVM_VM vm = nullptr;
JSVM_VMScope vmScope = nullptr;
std::map<RuntimeId, Runtime*>& runtimes = *new std::map<RuntimeId, Runtime*>();

std::atomic<RuntimeId> nextRuntimeId{1};
std::atomic<unsigned long> scriptNameCounter{0};

namespace {

void ScriptThreadMain() {
    // The engine is initialised once per process: when another library of the app
    // did it first, this call fails (logged) and the runtimes use the engine as that
    // library initialised it.
    // The one flag turns off the engine's cache of compiled scripts. It keeps every
    // script by its source and origin, and each script run without a name has an origin
    // of its own (noname_<n>.js): an app that runs one source again and again unnamed
    // would keep a copy in the VM's heap for every run.
    static char program[] = "kestrel";
    static char noCompilationCache[] = "--no-compilation-cache";
    char* argv[] = {program, noCompilationCache, nullptr};
    int argc = 2;
    JSVM_InitOptions initOptions{};
    initOptions.argc = &argc;
    initOptions.argv = argv;
    initOptions.removeFlags = false;
    KESTREL_CALL(OH_JSVM_Init(&initOptions));

    jtMarkScriptThread();
    auto* loop = new uv_loop_s();
    {
        std::lock_guard<std::mutex> lock(jtLoopMtx);
        KESTREL_CALL(uv_loop_init(loop));
        jtLoop = loop;
        auto* queue = new TaskQueue(jtLoop);
        queue->setBeforeEachTask(jtParkIfOverdue);
        jtTaskQueue.store(queue, std::memory_order_release);
    }
    jtLoopCv.notify_all();
    jtStartVmPump();

    // Every script-side operation runs in here, as a task of jtTaskQueue. The queue's
    // handle keeps the loop running for the rest of the process.
    uv_run(jtLoop, UV_RUN_DEFAULT);

    // Reached only when the queue's handle could not be set up. The queue is closed
    // and refuses every post, so it stays allocated: the host thread may be reading
    // the pointer right now.
    KESTREL_LOG("JT:ScriptThreadMain loop ended");
}

// The script thread runs this library's code for the rest of the process, but a host
// unloads a module when the last environment that loaded it ends (a worker that was
// the only one to load it): the library is kept loaded from here on, so that the
// thread's code and everything it reaches stay mapped.
void keepLibraryLoaded() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ensureScriptThread), &info) == 0 || info.dli_fname == nullptr) {
        KESTREL_LOG("NT:keep library loaded failed: library not found");
        return;
    }
    // The handle is never closed: RTLD_NODELETE keeps the library for good anyway.
    if (dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) == nullptr) {
        const char* reason = dlerror();
        KESTREL_LOG("NT:keep library loaded failed: %{public}s", reason != nullptr ? reason : "unknown");
    }
}

}  // namespace

void ensureScriptThread() {
    // Every host environment may be the first to get here; one of them starts the thread.
    static bool started = false;
    std::unique_lock<std::mutex> lock(jtLoopMtx);
    if (!started) {
        keepLibraryLoaded();
        std::thread(ScriptThreadMain).detach();
        started = true;
        jtLoopCv.wait(lock, [] { return jtLoop != nullptr; });
        // Registered after the engine was initialised and the loop made: the handler
        // runs before their destructors, whichever they have.
        watchProcessEnd();
        return;
    }
    jtLoopCv.wait(lock, [] { return jtLoop != nullptr; });
}

namespace {

std::atomic<VmCreatedHook> vmCreatedHook{nullptr};

}  // namespace

void setVmCreatedHook(VmCreatedHook hook) {
    vmCreatedHook.store(hook, std::memory_order_release);
}

void acquireVm() {
    if (vm != nullptr) {
        return;
    }
    // The VM starts with a small old generation, so that its first full collections come
    // early: what the bridge makes and drops for the VM (a function for each registration
    // replaced, a handle for each script function dropped) is only freed by those, and
    // with the engine's own start size the heap grew past 130 MB before the first one.
    // The engine widens the limit by itself as the live heap grows.
    JSVM_CreateVMOptions options{};
    options.initialOldGenerationSize = size_t{16} << 20;
    KESTREL_CALL(OH_JSVM_CreateVM(&options, &vm));
    KESTREL_CALL(OH_JSVM_OpenVMScope(vm, &vmScope));
    VmCreatedHook hook = vmCreatedHook.load(std::memory_order_acquire);
    if (vm != nullptr && hook != nullptr) {
        hook(vm);
    }
}

void releaseVm() {
    KESTREL_CALL(OH_JSVM_CloseVMScope(vm, vmScope));
    KESTREL_CALL(OH_JSVM_DestroyVM(vm));
    vm = nullptr;
    vmScope = nullptr;
}
