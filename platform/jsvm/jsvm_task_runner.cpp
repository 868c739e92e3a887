#include "jsvm_task_runner.h"

#include <cmath>
#include <vector>

namespace jsvm {

ForegroundTaskRunner::ForegroundTaskRunner(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

ForegroundTaskRunner::~ForegroundTaskRunner() = default;

void ForegroundTaskRunner::PostTask(std::unique_ptr<v8::Task> task) {
    Enqueue(std::move(task), true);
}

void ForegroundTaskRunner::PostNonNestableTask(std::unique_ptr<v8::Task> task) {
    Enqueue(std::move(task), false);
}

void ForegroundTaskRunner::PostDelayedTask(std::unique_ptr<v8::Task> task, double delayInSeconds) {
    EnqueueDelayed(std::move(task), delayInSeconds, true);
}

void ForegroundTaskRunner::PostNonNestableDelayedTask(std::unique_ptr<v8::Task> task, double delayInSeconds) {
    EnqueueDelayed(std::move(task), delayInSeconds, false);
}

void ForegroundTaskRunner::PostIdleTask(std::unique_ptr<v8::IdleTask> task) {
    task.reset();
}

void ForegroundTaskRunner::Enqueue(std::unique_ptr<v8::Task> task, bool nestable) {
    if (!task) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (shutDown_) {
        lock.unlock();
        return;  // the task is destroyed here, outside the lock
    }
    ready_.push_back(Entry{nestable, std::move(task)});
}

void ForegroundTaskRunner::EnqueueDelayed(std::unique_ptr<v8::Task> task, double delayInSeconds, bool nestable) {
    if (!task) {
        return;
    }
    if (!(delayInSeconds > 0)) {  // NaN and negative delays count as "now"
        delayInSeconds = 0;
    }
    // Beyond a day the due time only has to stay later than any pump of a test run;
    // clamping keeps the conversion to clock ticks from overflowing.
    delayInSeconds = std::fmin(delayInSeconds, 86400.0);
    auto delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delayInSeconds));
    std::unique_lock<std::mutex> lock(mutex_);
    if (shutDown_) {
        lock.unlock();
        return;
    }
    auto due = now_() + delay;
    delayed_.emplace(std::make_pair(due, sequence_++), Entry{nestable, std::move(task)});
}

size_t ForegroundTaskRunner::RunDueTasks(bool nested) {
    std::vector<std::unique_ptr<v8::Task>> batch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shutDown_) {
            return 0;
        }
        auto now = now_();
        while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
            ready_.push_back(std::move(delayed_.begin()->second));
            delayed_.erase(delayed_.begin());
        }
        for (auto it = ready_.begin(); it != ready_.end();) {
            if (nested && !it->nestable) {
                ++it;
                continue;
            }
            batch.push_back(std::move(it->task));
            it = ready_.erase(it);
        }
    }
    // Run outside the lock: a task may post further tasks.
    for (auto& task : batch) {
        task->Run();
        task.reset();
    }
    return batch.size();
}

void ForegroundTaskRunner::Shutdown() {
    std::deque<Entry> ready;
    std::map<std::pair<Clock::time_point, uint64_t>, Entry> delayed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutDown_ = true;
        ready.swap(ready_);
        delayed.swap(delayed_);
    }
    // The discarded tasks are destroyed here, outside the lock.
}

size_t ForegroundTaskRunner::PendingCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ready_.size() + delayed_.size();
}

}  // namespace jsvm
