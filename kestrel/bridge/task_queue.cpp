#include "bridge/task_queue.h"

#include <utility>

#include "bridge/callback_guard.h"
#include "bridge/log.h"

TaskQueue::TaskQueue(uv_loop_s* loop) : handle{} {
    // A handle that failed to initialise must never be signalled, so the queue then
    // stays closed and refuses every task.
    if (loop == nullptr) {
        KESTREL_LOG("TaskQueue: no loop to run on");
        return;
    }
    if (!KESTREL_CALL(uv_async_init(loop, &handle, &TaskQueue::onWakeUp))) {
        return;
    }
    uv_handle_set_data(reinterpret_cast<uv_handle_t*>(&handle), this);
    std::lock_guard<std::mutex> lock(mutex);
    running = true;
}

TaskQueue::~TaskQueue() = default;

bool TaskQueue::enqueue(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!running) {
        return false;
    }
    tasks.push(std::move(task));
    // Signalled under the lock: the loop thread cannot see an empty queue for a
    // wake-up that belongs to this task.
    KESTREL_CALL(uv_async_send(&handle));
    return true;
}

bool TaskQueue::dequeue(std::function<void()>& task) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!running || tasks.empty()) {
        return false;
    }
    task = std::move(tasks.front());
    tasks.pop();
    return true;
}

bool TaskQueue::empty() const {
    std::lock_guard<std::mutex> lock(mutex);
    return !running || tasks.empty();
}

void TaskQueue::shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!running) {
            return;
        }
        running = false;
    }
    uv_close(reinterpret_cast<uv_handle_t*>(&handle), nullptr);
}

void TaskQueue::setKeepsLoopAlive(bool keep) {
    if (!running) {
        return;
    }
    if (keep) {
        uv_ref(reinterpret_cast<uv_handle_t*>(&handle));
    } else {
        uv_unref(reinterpret_cast<uv_handle_t*>(&handle));
    }
}

void TaskQueue::onWakeUp(uv_async_t* handle) {
    auto* queue = static_cast<TaskQueue*>(uv_handle_get_data(reinterpret_cast<uv_handle_t*>(handle)));
    if (queue == nullptr) {
        return;
    }
    std::function<void()> task;
    while (queue->dequeue(task)) {
        guardCallback("TaskQueue task", 0, [&task] {
            task();
            return 0;
        });
        task = nullptr;
    }
}
