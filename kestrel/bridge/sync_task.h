// Posting work to another thread and waiting for its answer, at most kSyncTaskTimeout.
// Only the script thread waits, and only on the host queue, so the threads cannot
// wait on each other. The waiter watches for the answer briefly before it sleeps, so a
// task that answers at once costs one sleeping wake-up (the queue's thread) instead of
// two.
#ifndef KESTREL_BRIDGE_SYNC_TASK_H
#define KESTREL_BRIDGE_SYNC_TASK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "bridge/brief_spin.h"
#include "bridge/log.h"
#include "bridge/task_queue.h"
#include "values/error.h"
#include "values/variant.h"

inline constexpr std::chrono::seconds kSyncTaskTimeout{3};

// The meeting point of the waiting caller and the task. Both hold it by shared_ptr,
// so a task that runs after its caller gave up still has somewhere to put its result.
// done is set under the mutex, after result; it is atomic so that the waiter can watch
// it before taking the lock.
struct SyncData {
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<bool> done{false};
    Variant result;
};

// The task's side of the meeting point. A task destroyed unrun (its queue shut down
// with the task still waiting) answers with the empty Variant when it goes, so the
// caller does not wait out the time limit for a task that will never run.
class SyncAnswer {
public:
    explicit SyncAnswer(std::shared_ptr<SyncData> sync) : sync(std::move(sync)) {}
    ~SyncAnswer() { give(Variant()); }
    SyncAnswer(const SyncAnswer&) = delete;
    SyncAnswer& operator=(const SyncAnswer&) = delete;

    // The first answer counts; later ones are dropped.
    void give(Variant result) {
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
    std::shared_ptr<SyncData> sync;
};

// Runs fn(data) on queue's thread and returns its Variant (moved, not copied); the
// empty Variant when the queue is gone, refuses the task or drops it unrun; and an
// Error Variant with code CALL_TIMEOUT when the answer takes longer than the time
// limit, so that a caller that hands the result on can tell "no answer in time" from
// an answer of undefined.
// A late task still runs to completion; its result is then dropped. Never call it on
// the thread that runs queue: that thread cannot run the task while it waits.
template <typename T>
Variant SendSyncTask(TaskQueue* queue, std::shared_ptr<T> data, Variant (*fn)(const std::shared_ptr<T>&)) {
    auto sync = std::make_shared<SyncData>();
    if (queue == nullptr) {
        KESTREL_LOG("SendSyncTask: TaskQueue already shutdown");
        return Variant();
    }
    // Only the task holds the answer, so that it goes with the task.
    bool queued =
        queue->enqueue([answer = std::make_shared<SyncAnswer>(sync), data, fn]() { answer->give(fn(data)); }, true);
    if (!queued) {
        return Variant();
    }
    // Once done is set the task never touches result again, so the answer is taken
    // without the lock: a task still holding it cannot put this thread to sleep.
    if (spinBriefly(sync->done)) {
        return std::move(sync->result);
    }
    std::unique_lock<std::mutex> lock(sync->mutex);
    if (!sync->cv.wait_for(lock, kSyncTaskTimeout, [&sync] { return sync->done.load(std::memory_order_relaxed); })) {
        KESTREL_LOG("SendSyncTask: timeout");
        return Variant(Error(kErrorCodeCallTimeout, kErrorMessageCallTimeout));
    }
    return std::move(sync->result);
}

#endif
