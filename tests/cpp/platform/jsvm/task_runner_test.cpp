// The foreground queue that stands between Node's platform and a VM's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "jsvm_task_runner.h"

namespace {

using jsvm::ForegroundTaskRunner;
using Clock = ForegroundTaskRunner::Clock;

// Time stands still until Advance is called, so the delay tests do not depend on how fast the
// machine is.
class FakeClock {
public:
    Clock::time_point Now() const { return now_; }
    void Advance(double seconds) {
        // The cast drops fractions of a clock tick, so a step smaller than one tick moves nothing.
        now_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

private:
    Clock::time_point now_{};
};

// A task that appends its id to a shared record, and optionally posts a follow-up.
class RecordingTask : public v8::Task {
public:
    // The record and the runner are borrowed and must outlive the task. Without a runner to repost
    // to, the task runs once and is done.
    RecordingTask(std::vector<int>* record, int id, ForegroundTaskRunner* repost = nullptr)
        : record_(record), id_(id), repost_(repost) {}
    void Run() override {
        record_->push_back(id_);
        if (repost_ != nullptr) {
            // The copy carries the same runner, so it will repost itself in turn. The post happens
            // inside Run, so the runner has to accept new tasks while it is pumping.
            repost_->PostTask(std::make_unique<RecordingTask>(record_, id_, repost_));
        }
    }

private:
    std::vector<int>* record_;
    int id_;
    ForegroundTaskRunner* repost_;
};

// Counts its destruction, run or not.
class CountedTask : public v8::Task {
public:
    explicit CountedTask(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
    // Counting in the destructor shows when the runner lets go of a task, which Run alone could
    // not tell for discarded ones.
    ~CountedTask() override { ++*destroyed_; }
    void Run() override {}

private:
    std::atomic<int>* destroyed_;
};

class JsvmTaskRunner : public ::testing::Test {
protected:
    FakeClock clock_;
    // The lambda reads clock_, which is declared earlier and so outlives runner_. record_ is
    // destroyed before runner_, which is harmless to leftover tasks because RecordingTask touches
    // the record in Run and not in its destruction.
    ForegroundTaskRunner runner_{[this] { return clock_.Now(); }};
    std::vector<int> record_;

    std::unique_ptr<v8::Task> Task(int id) { return std::make_unique<RecordingTask>(&record_, id); }
};

TEST_F(JsvmTaskRunner, ImmediateTasksRunInPostingOrder) {
    runner_.PostTask(Task(1));
    runner_.PostNonNestableTask(Task(2));
    runner_.PostTask(Task(3));
    // The return value is the number of tasks run; false says that the pump is not nested, so the
    // non-nestable task takes its normal turn.
    EXPECT_EQ(3u, runner_.RunDueTasks(false));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), record_);
    EXPECT_EQ(0u, runner_.RunDueTasks(false));
}

TEST_F(JsvmTaskRunner, DelayedTasksWaitUntilDueThenRunInDueOrder) {
    // Posting order differs from due order on purpose. Tasks 2 and 3 fall due together and keep
    // their posting order; the zero and negative delays of 4 and 5 are due at once, also in
    // posting order.
    runner_.PostDelayedTask(Task(1), 2.0);
    runner_.PostNonNestableDelayedTask(Task(2), 1.0);
    runner_.PostDelayedTask(Task(3), 1.0);
    runner_.PostDelayedTask(Task(4), 0.0);
    runner_.PostDelayedTask(Task(5), -3.0);
    struct Step {
        double advance;
        std::vector<int> record;
    } steps[] = {
        {0.0, {4, 5}}, {0.5, {4, 5}}, {0.5, {4, 5, 2, 3}}, {0.999, {4, 5, 2, 3}}, {0.001, {4, 5, 2, 3, 1}},
    };
    // The record is not cleared between steps, so each row lists everything run so far. The clock
    // reads 0, 0.5, 1.0, 1.999 and 2.0 seconds; task 1, due at 2.0, must still be waiting at
    // 1.999.
    for (const Step& step : steps) {
        clock_.Advance(step.advance);
        runner_.RunDueTasks(false);
        EXPECT_EQ(step.record, record_) << "after advancing " << step.advance;
    }
    EXPECT_EQ(0u, runner_.PendingCount());
}

TEST_F(JsvmTaskRunner, NonNestableTasksWaitWhileNested) {
    runner_.PostNonNestableTask(Task(1));
    runner_.PostTask(Task(2));
    runner_.PostNonNestableDelayedTask(Task(3), 1.0);
    // Makes task 3 due, so that nesting is the one thing left holding it back.
    clock_.Advance(1.0);
    // Task 1 is at the front but must be passed over without blocking task 2, and without losing
    // its place ahead of task 3.
    EXPECT_EQ(1u, runner_.RunDueTasks(true));
    EXPECT_EQ((std::vector<int>{2}), record_);
    EXPECT_EQ(2u, runner_.RunDueTasks(false));
    EXPECT_EQ((std::vector<int>{2, 1, 3}), record_);
}

TEST_F(JsvmTaskRunner, ATaskThatRepostsItselfRunsOncePerPump) {
    runner_.PostTask(std::make_unique<RecordingTask>(&record_, 7, &runner_));
    for (size_t pumps = 1; pumps <= 3; ++pumps) {
        // A task posted during a pump waits for the next one. If the pump took it too, a task that
        // reposts itself would keep the pump from ending.
        EXPECT_EQ(1u, runner_.RunDueTasks(false));
        EXPECT_EQ(pumps, record_.size());
    }
    // The copy posted by the third pump is still queued.
    EXPECT_EQ(1u, runner_.PendingCount());
}

TEST_F(JsvmTaskRunner, ShutdownDiscardsQueuedTasksAndDropsLaterOnes) {
    std::atomic<int> destroyed{0};
    runner_.PostTask(std::make_unique<CountedTask>(&destroyed));
    runner_.PostDelayedTask(std::make_unique<CountedTask>(&destroyed), 100.0);
    // A null idle task must be tolerated, and it leaves the destruction count untouched.
    runner_.PostIdleTask(nullptr);
    runner_.Shutdown();
    // Both tasks are destroyed inside Shutdown, including the one that was not due for another 100
    // seconds.
    EXPECT_EQ(2, destroyed.load());
    runner_.PostTask(std::make_unique<CountedTask>(&destroyed));
    runner_.PostNonNestableDelayedTask(std::make_unique<CountedTask>(&destroyed), 1.0);
    // Late tasks are destroyed by the time the post returns, not kept until the runner itself
    // goes: 2 + 2 = 4.
    EXPECT_EQ(4, destroyed.load());
    EXPECT_EQ(0u, runner_.PendingCount());
    EXPECT_EQ(0u, runner_.RunDueTasks(false));
}

TEST(JsvmTaskRunnerThreads, TasksPostedFromManyThreadsAllRunOnThePumpingThread) {
    ForegroundTaskRunner runner;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::atomic<int> ran{0};
    // Atomic because a task run on a wrong thread would be counted from that thread, the very case
    // this looks for.
    std::atomic<int> offThread{0};
    const std::thread::id pumpThread = std::this_thread::get_id();

    // A local class cannot capture the variables around it, so the counters and the expected
    // thread come in through the constructor.
    class CheckingTask : public v8::Task {
    public:
        CheckingTask(std::atomic<int>* ranCount, std::atomic<int>* wrongThread, std::thread::id expected)
            : ran_(ranCount), wrong_(wrongThread), expected_(expected) {}
        void Run() override {
            ++*ran_;
            if (std::this_thread::get_id() != expected_) {
                ++*wrong_;
            }
        }

    private:
        std::atomic<int>* ran_;
        std::atomic<int>* wrong_;
        std::thread::id expected_;
    };

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        // Capturing by reference is sound because every poster is joined before these locals go
        // out of scope.
        posters.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                runner.PostTask(std::make_unique<CheckingTask>(&ran, &offThread, pumpThread));
            }
        });
    }
    // The time limit turns a lost task into a failed count instead of a test that hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Pumping starts while the posters are still at work, so posting and running overlap. The goal
    // is 4 * 500 = 2000 tasks.
    while (ran.load() < kThreads * kPerThread && std::chrono::steady_clock::now() < deadline) {
        runner.RunDueTasks(false);
        std::this_thread::yield();
    }
    for (auto& poster : posters) {
        poster.join();
    }
    // After the joins nothing more can be posted, so this last pump collects whatever was left if
    // the loop stopped at the deadline.
    runner.RunDueTasks(false);
    EXPECT_EQ(kThreads * kPerThread, ran.load());
    EXPECT_EQ(0, offThread.load());
}

}  // namespace
