// The foreground task queue of one VM when the stand-in runs inside a Node host.
//
// Node's platform hands every foreground task of an isolate registered with an
// IsolatePlatformDelegate to that delegate's runner. V8 posts from any thread (its
// worker threads finish concurrent marking, compilation jobs, ...), but the tasks must
// run on the thread that owns the isolate, so they wait here until that thread pumps
// the queue at its next entry into the engine.
#ifndef KESTREL_PLATFORM_JSVM_TASK_RUNNER_H
#define KESTREL_PLATFORM_JSVM_TASK_RUNNER_H

#include <v8-platform.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace jsvm {

class ForegroundTaskRunner final : public v8::TaskRunner {
public:
    using Clock = std::chrono::steady_clock;

    // `now` is replaceable so that tests can move time by hand.
    explicit ForegroundTaskRunner(std::function<Clock::time_point()> now = Clock::now);
    ~ForegroundTaskRunner() override;

    // v8::TaskRunner; any thread.
    void PostTask(std::unique_ptr<v8::Task> task) override;
    void PostNonNestableTask(std::unique_ptr<v8::Task> task) override;
    void PostDelayedTask(std::unique_ptr<v8::Task> task, double delayInSeconds) override;
    void PostNonNestableDelayedTask(std::unique_ptr<v8::Task> task, double delayInSeconds) override;
    // Idle tasks are not supported (IdleTasksEnabled is false); one posted anyway is dropped.
    void PostIdleTask(std::unique_ptr<v8::IdleTask> task) override;
    bool IdleTasksEnabled() override { return false; }
    bool NonNestableTasksEnabled() const override { return true; }
    bool NonNestableDelayedTasksEnabled() const override { return true; }

    // VM thread only. Runs the tasks that are due when the call starts, in posting order
    // (delayed ones in order of their due time); tasks posted meanwhile, including a task
    // re-posting itself, wait for the next call, so a pump always ends. While `nested`
    // (script on the stack) non-nestable tasks stay queued. Returns the number run.
    size_t RunDueTasks(bool nested);

    // Discards every queued task; later posts are dropped at once. Called right before the
    // isolate is disposed: a task must not outlive it, while the runner itself may (V8 and
    // Node keep shared pointers to it).
    void Shutdown();

    // Tasks queued, due or not (tests and diagnostics).
    size_t PendingCount() const;

private:
    struct Entry {
        bool nestable;
        std::unique_ptr<v8::Task> task;
    };

    void Enqueue(std::unique_ptr<v8::Task> task, bool nestable);
    void EnqueueDelayed(std::unique_ptr<v8::Task> task, double delayInSeconds, bool nestable);

    const std::function<Clock::time_point()> now_;
    mutable std::mutex mutex_;
    std::deque<Entry> ready_;
    // Keyed by due time, then by posting sequence so equal times keep posting order.
    std::map<std::pair<Clock::time_point, uint64_t>, Entry> delayed_;
    uint64_t sequence_ = 0;
    bool shutDown_ = false;
};

}  // namespace jsvm

#endif
