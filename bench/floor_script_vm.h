// The bench floor's script engine: one VM on a thread of its own that lives as long as its
// owner keeps it (a bench section, or one measurement), as libkestrel keeps one VM for as
// long as any runtime is open. Every measurement gets an environment of its own in it, as
// every runtime does.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "ark_runtime/jsvm.h"

class FloorScriptVm {
public:
    FloorScriptVm() : thread([this] { Main(); }) {}

    ~FloorScriptVm() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    FloorScriptVm(const FloorScriptVm&) = delete;
    FloorScriptVm& operator=(const FloorScriptVm&) = delete;

    // Runs body(env) on the VM's thread in a new environment; false if the VM or the
    // environment could not be made.
    bool Run(const std::function<void(JSVM_Env)>& body) {
        std::unique_lock<std::mutex> lock(mutex);
        pending = &body;
        ran = false;
        wake.notify_all();
        finished.wait(lock, [this] { return pending == nullptr; });
        return ran;
    }

private:
    void Main() {
        OH_JSVM_Init(nullptr);  // Already done by libkestrel in this process: refused, harmless.
        JSVM_VM vm = nullptr;
        JSVM_VMScope vmScope = nullptr;
        const bool made = OH_JSVM_CreateVM(nullptr, &vm) == JSVM_OK && OH_JSVM_OpenVMScope(vm, &vmScope) == JSVM_OK;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || pending != nullptr; });
            if (pending != nullptr) {
                ran = made && RunInNewEnv(vm, *pending);
                pending = nullptr;
                finished.notify_all();
                continue;
            }
            break;
        }
        if (vmScope != nullptr) {
            OH_JSVM_CloseVMScope(vm, vmScope);
        }
        if (vm != nullptr) {
            OH_JSVM_DestroyVM(vm);
        }
    }

    static bool RunInNewEnv(JSVM_VM vm, const std::function<void(JSVM_Env)>& body) {
        JSVM_Env env = nullptr;
        JSVM_EnvScope envScope = nullptr;
        if (OH_JSVM_CreateEnv(vm, 0, nullptr, &env) != JSVM_OK) {
            return false;
        }
        const bool opened = OH_JSVM_OpenEnvScope(env, &envScope) == JSVM_OK;
        if (opened) {
            body(env);
            OH_JSVM_CloseEnvScope(env, envScope);
        }
        OH_JSVM_DestroyEnv(env);
        return opened;
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    const std::function<void(JSVM_Env)>* pending = nullptr;
    bool ran = false;
    bool stopping = false;
    std::thread thread;
};
