// A thread that owns a JSVM VM and runs tasks in order, as the product's script
// thread does; the test thread meanwhile plays the debugger front end.
#ifndef KESTREL_TESTS_INSPECTOR_VM_THREAD_H
#define KESTREL_TESTS_INSPECTOR_VM_THREAD_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ark_runtime/jsvm.h"

class VmThread {
public:
    VmThread();
    ~VmThread();
    VmThread(const VmThread&) = delete;
    VmThread& operator=(const VmThread&) = delete;

    // Queues fn; its result comes through the future.
    template <class F>
    auto post(F fn) -> std::future<decltype(fn())> {
        auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
        auto result = task->get_future();
        enqueue([task] { (*task)(); });
        return result;
    }

    // Runs fn on the script thread and returns its result; a task that does not end
    // within the deadline ends the test binary (the thread cannot be taken back).
    template <class F>
    auto call(F fn) -> decltype(fn()) {
        auto result = post(std::move(fn));
        awaitOrDie(result);
        return result.get();
    }

    JSVM_VM vm() const { return vm_; }
    JSVM_Env createEnv();
    void destroyEnv(JSVM_Env env);

    // An engine entry that does nothing else: inspector messages are served there.
    void nudge(JSVM_Env env);

    // Script thread only: compiles source under the resource name and runs it; the
    // completion value as String() gives it, or "exception: ..." if it threw.
    static std::string run(JSVM_Env env, const std::string& source, const std::string& name);

private:
    template <class T>
    static void awaitOrDie(std::future<T>& result) {
        if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            dieStuck();
    }
    [[noreturn]] static void dieStuck();
    void enqueue(std::function<void()> task);
    void loop();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    JSVM_VM vm_ = nullptr;
    JSVM_VMScope vmScope_ = nullptr;
    std::thread thread_;
};

#endif
