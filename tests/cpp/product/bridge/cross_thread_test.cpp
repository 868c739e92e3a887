/*
 * Checks SendSyncTask, which runs a function on a queue's thread while the caller waits for the
 * Variant it returns. The function and the caller share a Work record through shared_ptr, so
 * either may finish last. The tests take the wait through its possible ends: a quick answer, a
 * slow one, a time-out, a dropped task and no queue at all. Log checks count only the lines
 * written after a mark taken at the start of the test.
 */
#include "bridge/cross_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "bridge/error.h"
#include "loop_thread.h"
#include "support/log_file.h"
#include "values/containers.h"

namespace {

struct Work {
    int input = 0;
    std::promise<void> release;
    // Initialised from release, so it must stay declared after it.
    std::shared_future<void> released = release.get_future().share();
    // Atomic because the loop's thread sets it while the test's thread reads it.
    std::atomic<bool> finished{false};
};

// The answer holds a list inside an object, so that nested containers have to make the crossing
// between threads too.
Variant answer(const std::shared_ptr<Work>& work) {
    Object object;
    object.addProperty(ObjectProperty(Variant("n"), Variant(static_cast<double>(work->input))));
    Array list;
    list.push(Variant("nested"));
    object.addProperty(ObjectProperty(Variant("list"), Variant(list)));
    return Variant(object);
}

// Holds the loop's thread until the test sets release, so the caller's time limit is sure to pass
// first.
Variant answerWhenReleased(const std::shared_ptr<Work>& work) {
    work->released.wait();
    work->finished = true;
    return Variant(true);
}

// The waiting caller of a task that its queue drops unrun (the queue's environment
// ended) gets the empty answer at once, not after the time limit.
TEST(SendSyncTask, ATaskDroppedUnrunAnswersEmptyAtOnce) {
    uv_loop_t other;
    ASSERT_EQ(uv_loop_init(&other), 0);
    size_t from = testlog::mark();
    {
        TaskQueue queue(&other);
        auto work = std::make_shared<Work>();
        // SendSyncTask blocks its caller, so it needs a thread of its own. This loop does not run
        // until after the shutdown, so the task cannot start.
        std::future<Variant> result =
            std::async(std::launch::async, [&queue, work] { return SendSyncTask(&queue, work, answer); });
        // The task must be in the queue before the shutdown. Otherwise the queue would refuse it,
        // which is a different path from dropping it.
        while (queue.empty()) {
            std::this_thread::yield();
        }
        queue.shutdown();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(result.get().getType(), VariantType::Undefined);
        // Lets the loop finish closing the queue's handle while the queue still exists;
        // uv_loop_close reports busy as long as a handle is open.
        uv_run(&other, UV_RUN_DEFAULT);
    }
    // The ten-second wait alone might also be met by a time-out, so the absence of this line shows
    // that the drop ended the wait.
    EXPECT_EQ(testlog::since(from, "SendSyncTask: timeout").size(), 0u);
    EXPECT_EQ(uv_loop_close(&other), 0);
}

TEST(SendSyncTask, ReturnsTheTasksVariantWhenItAnswersInTime) {
    LoopThread loop;
    auto work = std::make_shared<Work>();
    work->input = 42;
    Variant result = SendSyncTask(loop.get(), work, answer);
    ASSERT_TRUE(result.isObject());
    const auto& props = result.asObject().getProperties();
    ASSERT_EQ(props.size(), 2u);
    EXPECT_EQ(props[0].getKey().asString(), "n");
    EXPECT_EQ(props[0].getValue().asDouble(), 42.0);
    EXPECT_EQ(props[1].getValue().asArray()[0].asString(), "nested");
}

Variant answerAfterTheBriefWatch(const std::shared_ptr<Work>& work) {
    // Twenty times the watch's budget, so the caller has long stopped spinning when the answer
    // comes.
    std::this_thread::sleep_for(kBriefSpinBudget * 20);
    return Variant(static_cast<double>(work->input));
}

// The waiter stops watching and sleeps; the answer still wakes it.
TEST(SendSyncTask, ASlowAnswerArrivesThroughTheSleepingWait) {
    LoopThread loop;
    size_t from = testlog::mark();
    auto work = std::make_shared<Work>();
    work->input = 7;
    Variant result = SendSyncTask(loop.get(), work, answerAfterTheBriefWatch);
    ASSERT_EQ(result.getType(), VariantType::Double);
    EXPECT_EQ(result.asDouble(), 7.0);
    EXPECT_TRUE(testlog::since(from, "SendSyncTask").empty());
}

// The caller gives up after the time limit with a CALL_TIMEOUT Error, which tells it
// from a task that answered undefined; the task still runs to the end later, on a
// record that its own share keeps alive.
TEST(SendSyncTask, TimesOutAfterTheLimitAndTheLateTaskStillCompletesSafely) {
    LoopThread loop;
    size_t from = testlog::mark();
    auto work = std::make_shared<Work>();
    std::weak_ptr<Work> watch = work;

    auto started = std::chrono::steady_clock::now();
    Variant result = SendSyncTask(loop.get(), work, answerWhenReleased,
                                  Variant(Error(kErrorCodeCallTimeout, kErrorMessageCallTimeout)));
    auto waited = std::chrono::steady_clock::now() - started;

    ASSERT_TRUE(result.isError());
    EXPECT_EQ(result.asError().code, kErrorCodeCallTimeout);
    EXPECT_EQ(result.asError().message, kErrorMessageCallTimeout);
    EXPECT_GE(waited, kSyncTaskTimeout);
    EXPECT_EQ(testlog::since(from, "SendSyncTask: timeout").size(), 1u);
    // The task is still held at released, so the caller cannot have returned because it finished.
    EXPECT_FALSE(work->finished);

    work->release.set_value();
    // Gives up the test's own share, which leaves the task's share as the last one.
    work.reset();
    std::promise<void> drained;
    // Queued behind the late task, so when this marker runs the task has ended and its share must
    // be gone.
    loop.get()->enqueue([&drained] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(watch.expired());
}

TEST(SendSyncTask, NullQueueLogsAndReturnsTheEmptyVariantAtOnce) {
    size_t from = testlog::mark();
    auto work = std::make_shared<Work>();
    Variant result = SendSyncTask(nullptr, work, answer);
    EXPECT_EQ(result.getType(), VariantType::Undefined);
    EXPECT_EQ(testlog::since(from, "SendSyncTask: TaskQueue already shutdown").size(), 1u);
    // Only the test's own share is left, so the refused call kept no copy.
    EXPECT_EQ(work.use_count(), 1);
}

}  // namespace
