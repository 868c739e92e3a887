// TaskQueue: the mailbox of one libuv loop. Any thread enqueues; the loop's own thread
// runs the tasks one at a time, in enqueue order, when the async handle wakes it.
// One wake-up drains the queue, including tasks enqueued while it drains.
#ifndef KESTREL_BRIDGE_TASK_QUEUE_H
#define KESTREL_BRIDGE_TASK_QUEUE_H

#include <uv.h>

#include <functional>
#include <mutex>
#include <queue>

class TaskQueue {
public:
    // Runs on the thread that runs loop: libuv sets handles up only there.
    explicit TaskQueue(uv_loop_s* loop);
    // Pending tasks are destroyed unrun. The handle is not closed: a queue is only
    // destroyed once its loop has stopped running it.
    ~TaskQueue();

    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Any thread. False when the queue is not running; the task is then dropped.
    bool enqueue(std::function<void()> task);
    // Loop thread. Moves the oldest task out; false when there is none.
    bool dequeue(std::function<void()>& task);
    // Whether no task is waiting (true for a queue that is not running).
    bool empty() const;
    // Loop thread. Refuses further tasks and closes the wake-up handle, so the loop
    // can end; the queue may be destroyed once the loop has run its close callbacks.
    void shutdown();
    // Loop thread. Whether the queue alone keeps its loop running (uv_ref/uv_unref);
    // a new queue does.
    void setKeepsLoopAlive(bool keep);

private:
    static void onWakeUp(uv_async_t* handle);

    // First member, so the queue and its handle share an address.
    uv_async_s handle;
    std::queue<std::function<void()>> tasks;
    mutable std::mutex mutex;
    bool running = false;
};

#endif
