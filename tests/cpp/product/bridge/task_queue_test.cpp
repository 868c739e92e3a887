#include "bridge/task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridge/cross_thread.h"
#include "loop_thread.h"
#include "support/log_file.h"

namespace {

// A task that holds its loop until released, so that later posts pile up behind it.
struct Gate {
    std::promise<void> opened;
    std::shared_future<void> open = opened.get_future().share();
    std::promise<void> enteredPromise;
    std::future<void> entered = enteredPromise.get_future();
};

void blockLoop(TaskQueue* queue, Gate& gate) {
    queue->enqueue([&gate] {
        gate.enteredPromise.set_value();
        gate.open.wait();
    });
    ASSERT_EQ(gate.entered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

struct Trace {
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<std::thread::id> threads;
    void add(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        names.push_back(name);
        threads.push_back(std::this_thread::get_id());
    }
};

// Tasks queued behind a blocking task all run in the wake-up that ran the blocker,
// since each wake-up drains the queue; a marker posted at the end proves none was
// left for a later one.
TEST(TaskQueue, TasksPostedFromAnotherThreadRunInOrderInOneWakeUp) {
    LoopThread loop;
    Trace trace;
    Gate gate;
    blockLoop(loop.get(), gate);

    std::thread poster([&] {
        for (const char* name : {"first", "second", "third"}) {
            EXPECT_TRUE(loop.get()->enqueue([&trace, name] { trace.add(name); }));
        }
    });
    poster.join();
    EXPECT_FALSE(loop.get()->empty());
    std::promise<void> done;
    loop.get()->enqueue([&done] { done.set_value(); });
    gate.opened.set_value();
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    EXPECT_EQ(trace.names, (std::vector<std::string>{"first", "second", "third"}));
    for (auto id : trace.threads) {
        EXPECT_EQ(id, loop.id());
    }
    EXPECT_TRUE(loop.get()->empty());
}

TEST(TaskQueue, TaskEnqueuedByATaskRunsInTheSameWakeUpAfterThoseAlreadyQueued) {
    LoopThread loop;
    Trace trace;
    Gate gate;
    blockLoop(loop.get(), gate);
    std::promise<void> done;
    TaskQueue* queue = loop.get();

    queue->enqueue([&] {
        trace.add("a");
        queue->enqueue([&] {
            trace.add("c");
            done.set_value();
        });
    });
    queue->enqueue([&] { trace.add("b"); });
    gate.opened.set_value();
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(trace.names, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(TaskQueue, AShutDownQueueRefusesTasksAndReadsEmpty) {
    LoopThread loop;
    uv_loop_t other;
    ASSERT_EQ(uv_loop_init(&other), 0);
    {
        TaskQueue queue(&other);
        queue.shutdown();
        EXPECT_FALSE(queue.enqueue([] {}));
        EXPECT_TRUE(queue.empty());
        uv_run(&other, UV_RUN_DEFAULT);
    }
    EXPECT_EQ(uv_loop_close(&other), 0);
}

// A queue whose environment ends with work still waiting: the waiting tasks go unrun
// at once, and the caller learns when the loop has let go of the handle.
TEST(TaskQueue, ShutdownDropsTheWaitingTasksAndReportsWhenTheHandleHasClosed) {
    uv_loop_t other;
    ASSERT_EQ(uv_loop_init(&other), 0);
    auto destroyed = std::make_shared<int>(0);
    int ran = 0;
    int closed = 0;
    {
        TaskQueue queue(&other);
        for (int i = 0; i < 2; ++i) {
            // Counts when the last copy of the task goes.
            std::shared_ptr<void> witness(nullptr, [destroyed](void*) { ++*destroyed; });
            ASSERT_TRUE(queue.enqueue([witness, &ran] { ++ran; }));
        }
        EXPECT_TRUE(queue.shutdown([&closed] { ++closed; }));
        EXPECT_EQ(*destroyed, 2);
        EXPECT_EQ(closed, 0);
        EXPECT_FALSE(queue.shutdown([&closed] { closed += 10; }));
        uv_run(&other, UV_RUN_DEFAULT);
        EXPECT_EQ(closed, 1);
    }
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(uv_loop_close(&other), 0);
}

struct Record {
    explicit Record(std::atomic<int>* deleted) : deleted(deleted) {}
    ~Record() { deleted->fetch_add(1); }
    std::atomic<int>* deleted;
    int value = 0;
};

std::atomic<int> calls{0};
void countCall(Record* record) {
    calls.fetch_add(1);
    record->value = 1;
}

// Posters on threads of their own, each waiting for its task to run before it posts
// the next, pausing up to maxPause (from a seeded generator) in between; returns how
// many tasks ran.
int postWaitingForEach(int threads, int rounds, bool callerWaits, std::chrono::microseconds maxPause) {
    LoopThread loop;
    std::atomic<int> ran{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&loop, &ran, t, rounds, callerWaits, maxPause] {
            std::mt19937 random(1234u + static_cast<unsigned>(t));
            std::uniform_int_distribution<long> pause(0, static_cast<long>(maxPause.count()));
            for (int i = 0; i < rounds; ++i) {
                std::promise<void> done;
                ASSERT_TRUE(loop.get()->enqueue(
                    [&done, &ran] {
                        ran.fetch_add(1);
                        done.set_value();
                    },
                    callerWaits));
                ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(pause(random));
                while (std::chrono::steady_clock::now() < until) {
                }
            }
        });
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    return ran.load();
}

// Every post that finds no wake-up on its way sends one; posts from several threads at
// once, each waiting for its last task to run before it posts again, must never be left
// without one.
TEST(TaskQueue, PostsFromManyThreadsThatEachWaitForTheirLastTaskNeverMissAWakeUp) {
    EXPECT_EQ(postWaitingForEach(4, 2000, false, std::chrono::microseconds(0)), 4 * 2000);
}

// The same for senders that say they wait for each answer: the loop thread watches for
// their next task for a while after the queue runs dry, and a post that comes just as
// the watch ends (pauses around the watch's length) must still wake it.
TEST(TaskQueue, WaitingSendersThatPauseAroundTheWatchNeverMissAWakeUp) {
    EXPECT_EQ(postWaitingForEach(2, 3000, true, 3 * TaskQueue::kLingerBudget), 2 * 3000);
}

TEST(SendAsyncTask, NullQueueLogsAndFreesTheRecordWithoutCallingTheTask) {
    size_t from = testlog::mark();
    std::atomic<int> deleted{0};
    calls = 0;
    SendAsyncTask(nullptr, std::make_unique<Record>(&deleted), countCall);
    EXPECT_EQ(deleted.load(), 1);
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(testlog::since(from, "SendAsyncTask: TaskQueue already shutdown").size(), 1u);
}

TEST(SendAsyncTask, TheTaskOwnsTheRecordAndFreesItAfterRunning) {
    LoopThread loop;
    std::atomic<int> deleted{0};
    calls = 0;
    SendAsyncTask(loop.get(), std::make_unique<Record>(&deleted), countCall);
    std::promise<void> done;
    loop.get()->enqueue([&done] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(deleted.load(), 1);
}

TEST(SendAsyncTask, AClosedQueueStillFreesTheRecord) {
    uv_loop_t other;
    ASSERT_EQ(uv_loop_init(&other), 0);
    std::atomic<int> deleted{0};
    calls = 0;
    {
        TaskQueue queue(&other);
        queue.shutdown();
        SendAsyncTask(&queue, std::make_unique<Record>(&deleted), countCall);
        uv_run(&other, UV_RUN_DEFAULT);
    }
    EXPECT_EQ(uv_loop_close(&other), 0);
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(deleted.load(), 1);
}

}  // namespace
