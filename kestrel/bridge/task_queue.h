// TaskQueue: the mailbox of one libuv loop. Any thread enqueues; the loop's own thread
// runs the tasks one at a time, in enqueue order, when the wake-up handle wakes it.
// One wake-up drains the queue, including tasks enqueued while it drains.
//
// The wake-up is an eventfd watched by a poll handle rather than an async handle: a
// woken loop then starts on its tasks at once, where libuv's async handle makes the
// loop thread spin until the sending thread has returned from its wake-up call (which
// on a busy machine can be long after the loop thread was woken).
#ifndef KESTREL_BRIDGE_TASK_QUEUE_H
#define KESTREL_BRIDGE_TASK_QUEUE_H

#include <uv.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <queue>

class TaskQueue {
public:
    // Runs on the thread that runs loop: libuv sets handles up only there.
    explicit TaskQueue(uv_loop_s* loop);
    // Pending tasks are destroyed unrun and the eventfd is closed. The handle is not
    // closed: a queue is only destroyed once its loop has stopped running it.
    ~TaskQueue();

    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Any thread. False when the queue is not running; the task is then dropped.
    bool enqueue(std::function<void()> task);
    // Loop thread. Moves the oldest task out; false when there is none.
    bool dequeue(std::function<void()>& task);
    // Whether no task is waiting (true for a queue that is not running).
    bool empty() const;
    // Loop thread. Refuses further tasks, destroys the waiting ones unrun and closes
    // the wake-up handle, so the loop can end; the queue may be destroyed once the loop
    // has run its close callbacks. closed runs from the handle's close callback. False
    // (and closed never runs) when the queue was not running.
    bool shutdown(std::function<void()> closed = nullptr);
    // Loop thread. Whether the queue alone keeps its loop running (uv_ref/uv_unref);
    // a new queue does.
    void setKeepsLoopAlive(bool keep);

private:
    static void onWakeUp(uv_poll_t* handle, int status, int events);
    static void onClosed(uv_handle_t* handle);
    // Any thread, outside the lock: one more count on the eventfd.
    void signal();

    // First member, so the queue and its handle share an address.
    uv_poll_t handle;
    int wakeFd = -1;
    std::queue<std::function<void()>> tasks;
    mutable std::mutex mutex;
    bool running = false;
    // Whether a wake-up is on its way that the loop thread has not taken yet, so a
    // burst of tasks costs one wake-up. Guarded by mutex.
    bool wakePending = false;
    // Threads between their decision to signal (under the lock) and the end of their
    // write; shutdown waits for them, so nobody writes to a closed descriptor.
    std::atomic<int> signalling{0};
    // Loop thread only.
    std::function<void()> closedCallback;
};

#endif
