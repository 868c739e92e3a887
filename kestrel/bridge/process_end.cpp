#include "bridge/process_end.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "bridge/globals.h"
#include "bridge/task_queue.h"
#include "common/log.h"

namespace {

struct ProcessEnd {
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex.
    std::thread::id scriptThread;
    bool parked = false;
    // Set by the exit handler once it stops waiting; read by the script thread.
    std::atomic<bool> overdue{false};
};

// Never destroyed: the parked thread waits on it while exit() destroys static objects.
ProcessEnd& processEnd() {
    static auto* state = new ProcessEnd();
    return *state;
}

// Script thread: never returns.
[[noreturn]] void park() {
    ProcessEnd& end = processEnd();
    std::unique_lock<std::mutex> lock(end.mutex);
    end.parked = true;
    end.changed.notify_all();
    for (;;) {
        end.changed.wait(lock);
    }
}

// The exit handler, on the thread that called exit().
void stopScriptThread() {
    ProcessEnd& end = processEnd();
    {
        std::lock_guard<std::mutex> lock(end.mutex);
        // exit() from the script thread itself (inside a call of an app function): the
        // thread is here, not in the engine, and stays here.
        if (std::this_thread::get_id() == end.scriptThread) {
            return;
        }
    }
    // Queued last: the work queued before the end (a destroy, an environment's end)
    // runs first.
    TaskQueue* queue = jtTaskQueue.load(std::memory_order_acquire);
    bool posted = queue != nullptr && queue->enqueue([] { park(); });
    std::unique_lock<std::mutex> lock(end.mutex);
    if (posted && end.changed.wait_for(lock, kParkDeadline, [&end] { return end.parked; })) {
        return;
    }
    end.overdue.store(true, std::memory_order_release);
    if (posted) {
        KESTREL_LOG("process end: the script thread is still busy after %{public}lld ms; the process ends without it",
                    static_cast<long long>(kParkDeadline.count()));
    }
}

}  // namespace

void jtMarkScriptThread() {
    ProcessEnd& end = processEnd();
    std::lock_guard<std::mutex> lock(end.mutex);
    end.scriptThread = std::this_thread::get_id();
}

void watchProcessEnd() {
    if (std::atexit(stopScriptThread) != 0) {
        KESTREL_LOG("NT:watch process end failed: atexit refused the handler");
    }
}

void jtParkIfOverdue() {
    if (processEnd().overdue.load(std::memory_order_acquire)) {
        park();
    }
}
