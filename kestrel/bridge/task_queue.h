// TaskQueue: the mailbox of one libuv loop. Any thread enqueues; the loop's own thread
// runs the tasks one at a time, in enqueue order, when the wake-up handle wakes it.
// One wake-up drains the queue, including tasks enqueued while it drains: while the
// loop thread is at it, an enqueued task costs no wake-up.
//
// The wake-up is an eventfd watched by a poll handle rather than an async handle: a
// woken loop then starts on its tasks at once, where libuv's async handle makes the
// loop thread spin until the sending thread has returned from its wake-up call (which
// on a busy machine can be long after the loop thread was woken).
#ifndef KESTREL_BRIDGE_TASK_QUEUE_H
#define KESTREL_BRIDGE_TASK_QUEUE_H

#include <uv.h>

#include <atomic>
#include <chrono>
#include <cstdint>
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
    // callerWaits: the sender waits for the task's answer and is likely to send the
    // next task soon after it has it. Once such a task has run and the queue is dry,
    // the loop thread watches briefly (kLingerBudget) for that next task before it
    // goes back to its loop: a call that follows closely then finds the thread awake
    // instead of paying a sleeping wake-up.
    bool enqueue(std::function<void()> task, bool callerWaits = false);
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
    // Loop thread. How many tasks the queue has run so far.
    uint64_t tasksRun() const { return ran; }
    // Loop thread, before the first task. What runs before each task (on the loop
    // thread): the script thread stops there when the process ends.
    void setBeforeEachTask(void (*before)()) { beforeEachTask = before; }

    // How long the loop thread watches for the next task after a task whose sender
    // waited: a script that calls again at once is well within it, and a thread that
    // has other work loses at most this much to the watch.
    static constexpr std::chrono::microseconds kLingerBudget{20};

private:
    static void onWakeUp(uv_poll_t* handle, int status, int events);
    // Loop thread: runs every waiting task, then those that come while it watches.
    void drain();
    static void onClosed(uv_handle_t* handle);
    // Any thread, outside the lock: one more count on the eventfd.
    void signal();

    // First member, so the queue and its handle share an address.
    uv_poll_t handle;
    int wakeFd = -1;
    std::queue<std::function<void()>> tasks;
    mutable std::mutex mutex;
    bool running = false;
    // Whether a wake-up is on its way or the loop thread is draining, so a burst of
    // tasks costs one wake-up. Set by the enqueuer that writes, cleared by the loop
    // thread once it found the queue empty. Guarded by mutex.
    bool wakePending = false;
    // Whether a task whose sender waits was enqueued since the loop thread last looked.
    // Guarded by mutex.
    bool callerWaiting = false;
    // Whether tasks is non-empty, for the loop thread's watch; written under mutex.
    std::atomic<bool> hasTasks{false};
    // Threads between their decision to signal (under the lock) and the end of their
    // write; shutdown waits for them, so nobody writes to a closed descriptor.
    std::atomic<int> signalling{0};
    // Loop thread only.
    std::function<void()> closedCallback;
    uint64_t ran = 0;
    void (*beforeEachTask)() = nullptr;
};

#endif
