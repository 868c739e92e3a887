#include "bridge/task_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>
#include <utility>

#include "bridge/brief_spin.h"
#include "bridge/callback_guard.h"
#include "common/log.h"

TaskQueue::TaskQueue(uv_loop_s* loop) : handle{} {
    // A handle that failed to initialise must never be signalled, so the queue then
    // stays closed and refuses every task.
    if (loop == nullptr) {
        KESTREL_LOG("TaskQueue: no loop to run on");
        return;
    }
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        KESTREL_LOG("TaskQueue: eventfd failed, errno %{public}d", errno);
        return;
    }
    uv_handle_set_data(reinterpret_cast<uv_handle_t*>(&handle), this);
    if (!KESTREL_CALL(uv_poll_init(loop, &handle, wakeFd))) {
        return;
    }
    if (!KESTREL_CALL(uv_poll_start(&handle, UV_READABLE, &TaskQueue::onWakeUp))) {
        uv_close(reinterpret_cast<uv_handle_t*>(&handle), nullptr);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    running = true;
}

TaskQueue::~TaskQueue() {
    if (wakeFd >= 0) {
        close(wakeFd);
    }
}

bool TaskQueue::enqueue(std::function<void()> task, bool callerWaits) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!running) {
            return false;
        }
        tasks.push(std::move(task));
        hasTasks.store(true, std::memory_order_release);
        callerWaiting = callerWaiting || callerWaits;
        if (wakePending) {
            return true;
        }
        wakePending = true;
        signalling.fetch_add(1, std::memory_order_relaxed);
    }
    // Written after the lock is released: a writer that loses its core right after
    // waking the loop thread must not hold the lock that thread takes next.
    signal();
    signalling.fetch_sub(1, std::memory_order_release);
    return true;
}

void TaskQueue::signal() {
    const uint64_t one = 1;
    ssize_t written = 0;
    do {
        written = write(wakeFd, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        KESTREL_LOG("TaskQueue: wake-up write failed, errno %{public}d", errno);
    }
}

bool TaskQueue::dequeue(std::function<void()>& task) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!running || tasks.empty()) {
        return false;
    }
    task = std::move(tasks.front());
    tasks.pop();
    hasTasks.store(!tasks.empty(), std::memory_order_relaxed);
    return true;
}

bool TaskQueue::empty() const {
    std::lock_guard<std::mutex> lock(mutex);
    return !running || tasks.empty();
}

bool TaskQueue::shutdown(std::function<void()> closed) {
    std::queue<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!running) {
            return false;
        }
        running = false;
        dropped.swap(tasks);
        hasTasks.store(false, std::memory_order_relaxed);
    }
    // Destroyed outside the lock: a task's captures may post to a queue when they go.
    while (!dropped.empty()) {
        dropped.pop();
    }
    // A writer that decided to signal before running went false finishes its write
    // within a system call; after that nobody touches the descriptor until it closes.
    while (signalling.load(std::memory_order_acquire) != 0) {
        std::this_thread::yield();
    }
    closedCallback = std::move(closed);
    uv_close(reinterpret_cast<uv_handle_t*>(&handle), &TaskQueue::onClosed);
    return true;
}

void TaskQueue::onClosed(uv_handle_t* handle) {
    auto* queue = static_cast<TaskQueue*>(uv_handle_get_data(handle));
    if (queue == nullptr || !queue->closedCallback) {
        return;
    }
    // Moved out first: the callback may destroy the queue.
    std::function<void()> closed = std::move(queue->closedCallback);
    guardCallback("TaskQueue closed", 0, [&closed] {
        closed();
        return 0;
    });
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

void TaskQueue::onWakeUp(uv_poll_t* handle, int status, int /*events*/) {
    auto* queue = static_cast<TaskQueue*>(uv_handle_get_data(reinterpret_cast<uv_handle_t*>(handle)));
    if (queue == nullptr) {
        return;
    }
    KESTREL_CALL(status);
    // Taken before the flag is cleared: a write that comes after the clear stays on the
    // descriptor and wakes the loop again.
    uint64_t count = 0;
    if (read(queue->wakeFd, &count, sizeof count) < 0 && errno != EAGAIN) {
        KESTREL_LOG("TaskQueue: wake-up read failed, errno %{public}d", errno);
    }
    queue->drain();
}

void TaskQueue::drain() {
    std::function<void()> task;
    for (;;) {
        for (;;) {
            if (beforeEachTask != nullptr) {
                beforeEachTask();
            }
            if (!dequeue(task)) {
                break;
            }
            guardCallback("TaskQueue task", 0, [&task] {
                task();
                return 0;
            });
            task = nullptr;
            ++ran;
        }
        bool linger = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (running && !tasks.empty()) {
                continue;
            }
            linger = running && callerWaiting;
            callerWaiting = false;
            // Not lingering: from here on an enqueued task wakes the loop again.
            if (!linger) {
                wakePending = false;
                return;
            }
        }
        // wakePending stays set while the thread watches, so a task enqueued now costs
        // its sender no write; the next pass clears it if the watch found nothing.
        spinBriefly(hasTasks, kLingerBudget);
    }
}
