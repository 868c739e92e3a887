// A libuv loop on a thread of its own with a TaskQueue on it, for tests of the queues.
#ifndef KESTREL_TESTS_LOOP_THREAD_H
#define KESTREL_TESTS_LOOP_THREAD_H

#include <uv.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "bridge/task_queue.h"

// Runs a TaskQueue on a loop thread of its own for the lifetime of the object. The constructor
// returns only once that thread has published the queue and its id, so get and id need no lock
// afterwards. The destructor posts the shutdown to the loop's thread and joins it.
class LoopThread {
public:
    LoopThread() {
        thread = std::thread([this] {
            uv_loop_t loop;
            uv_loop_init(&loop);
            auto* q = new TaskQueue(&loop);
            {
                std::lock_guard<std::mutex> lock(mutex);
                queue = q;
                threadId = std::this_thread::get_id();
            }
            cv.notify_all();
            uv_run(&loop, UV_RUN_DEFAULT);
            // Only after uv_run has returned, since until then the loop may still use the queue's
            // handle.
            delete q;
            uv_loop_close(&loop);
        });
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return queue != nullptr; });
    }

    ~LoopThread() {
        TaskQueue* q = queue;
        q->enqueue([q] { q->shutdown(); });
        thread.join();
    }

    TaskQueue* get() const { return queue; }
    std::thread::id id() const { return threadId; }

private:
    std::mutex mutex;
    std::condition_variable cv;
    TaskQueue* queue = nullptr;
    std::thread::id threadId;
    std::thread thread;
};

#endif
