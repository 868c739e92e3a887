// Requests that cross threads. Every one has the same shape: the asking thread fills a
// record, the queue's thread runs one function on it, and whatever comes back travels
// in the record or as the function's answer; the record is never touched by both
// threads at once. SendAsyncTask posts and goes on (the task owns the record);
// SendSyncTask asks and waits, at most syncTaskWait() (asker and task share the
// record). Only the script thread waits, and only on a host queue, so the threads
// cannot wait on each other. The waiter watches for the answer briefly before it
// sleeps, so a task that answers at once costs one sleeping wake-up (the queue's
// thread) instead of two.
#ifndef KESTREL_BRIDGE_CROSS_THREAD_H
#define KESTREL_BRIDGE_CROSS_THREAD_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "bridge/brief_spin.h"
#include "bridge/task_queue.h"
#include "bridge/test_build.h"
#include "common/log.h"

// Owns a heap record for one scope and deletes it at the end of that scope.
template <typename T>
class SafeGuard {
public:
    explicit SafeGuard(T* data) : data(data) {}
    ~SafeGuard() { delete data; }

    SafeGuard(const SafeGuard&) = delete;
    SafeGuard& operator=(const SafeGuard&) = delete;

private:
    T* data;
};

// Posts and goes on: hands data to fn on queue's thread and returns at once. The task
// owns data: it is deleted after fn has run, or right away when the queue is gone or
// closed.
template <typename T>
void SendAsyncTask(TaskQueue* queue, std::unique_ptr<T> data, void (*fn)(T*)) {
    if (queue == nullptr) {
        KESTREL_LOG("SendAsyncTask: TaskQueue already shutdown");
        return;
    }
    // The record rides in a unique_ptr until the task runs, so a task that is
    // destroyed unrun (a queue torn down with work pending) still frees it.
    auto owned = std::make_shared<std::unique_ptr<T>>(std::move(data));
    bool queued = queue->enqueue([owned, fn]() {
        T* record = owned->release();
        SafeGuard<T> guard(record);
        fn(record);
    });
    if (!queued) {
        // A closed queue is an environment that has ended: its work goes with it.
        KESTREL_LOG_INFO("SendAsyncTask: TaskQueue already shutdown");
    }
}

// The meeting point of the waiting caller and the task. Both hold it by shared_ptr,
// so a task that runs after its caller gave up still has somewhere to put its result.
// done is set under the mutex, after result; it is atomic so that the waiter can watch
// it before taking the lock.
template <typename Answer>
struct SyncData {
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<bool> done{false};
    Answer result{};
};

// The task's side of the meeting point. A task destroyed unrun (its queue shut down
// with the task still waiting) answers with Answer{} when it goes, so the caller does
// not wait out the time limit for a task that will never run.
template <typename Answer>
class SyncAnswer {
public:
    explicit SyncAnswer(std::shared_ptr<SyncData<Answer>> sync) : sync(std::move(sync)) {}
    ~SyncAnswer() { give(Answer{}); }
    SyncAnswer(const SyncAnswer&) = delete;
    SyncAnswer& operator=(const SyncAnswer&) = delete;

    // The first answer counts; later ones are dropped.
    void give(Answer result) {
        {
            std::lock_guard<std::mutex> lock(sync->mutex);
            if (sync->done.load(std::memory_order_relaxed)) {
                return;
            }
            sync->result = std::move(result);
            sync->done.store(true, std::memory_order_release);
        }
        sync->cv.notify_one();
    }

private:
    std::shared_ptr<SyncData<Answer>> sync;
};

// Asks and waits: runs fn(data) on queue's thread and returns its answer (moved, not
// copied); Answer{} when the queue is gone, refuses the task or drops it unrun; and
// timedOut when the answer takes longer than the time limit, so that a caller that
// hands the answer on can tell "no answer in time" from an empty answer.
// A late task still runs to completion; its answer is then dropped. Never call it on
// the thread that runs queue: that thread cannot run the task while it waits.
template <typename Answer, typename T>
Answer SendSyncTask(TaskQueue* queue, std::shared_ptr<T> data, Answer (*fn)(const std::shared_ptr<T>&),
                    Answer timedOut = Answer{}) {
    auto sync = std::make_shared<SyncData<Answer>>();
    if (queue == nullptr) {
        KESTREL_LOG("SendSyncTask: TaskQueue already shutdown");
        return Answer{};
    }
    // Only the task holds the answer, so that it goes with the task.
    bool queued = queue->enqueue(
        [answer = std::make_shared<SyncAnswer<Answer>>(sync), data, fn]() { answer->give(fn(data)); }, true);
    if (!queued) {
        return Answer{};
    }
    // Once done is set the task never touches result again, so the answer is taken
    // without the lock: a task still holding it cannot put this thread to sleep.
    if (spinBriefly(sync->done)) {
        return std::move(sync->result);
    }
    std::unique_lock<std::mutex> lock(sync->mutex);
    if (!sync->cv.wait_for(lock, syncTaskWait(), [&sync] { return sync->done.load(std::memory_order_relaxed); })) {
        KESTREL_LOG("SendSyncTask: timeout");
        return timedOut;
    }
    return std::move(sync->result);
}

#endif
