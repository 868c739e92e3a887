// Posting work to another thread without waiting: the posted task owns the work record.
#ifndef KESTREL_BRIDGE_ASYNC_TASK_H
#define KESTREL_BRIDGE_ASYNC_TASK_H

#include <memory>

#include "bridge/log.h"
#include "bridge/task_queue.h"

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

// Hands data to fn on queue's thread and returns at once. From here on the task owns
// data: it is deleted after fn has run, or right away when the queue is gone or closed,
// so the caller must not touch it after this call.
template <typename T>
void SendAsyncTask(TaskQueue* queue, T* data, void (*fn)(T*)) {
    if (queue == nullptr) {
        KESTREL_LOG("SendAsyncTask: TaskQueue already shutdown");
        delete data;
        return;
    }
    // The record rides in a unique_ptr until the task runs, so a task that is
    // destroyed unrun (a queue torn down with work pending) still frees it.
    std::shared_ptr<std::unique_ptr<T>> owned = std::make_shared<std::unique_ptr<T>>(data);
    bool queued = queue->enqueue([owned, fn]() {
        T* record = owned->release();
        SafeGuard<T> guard(record);
        fn(record);
    });
    if (!queued) {
        KESTREL_LOG("SendAsyncTask: TaskQueue already shutdown");
    }
}

#endif
