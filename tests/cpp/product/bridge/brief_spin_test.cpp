/*
 * Checks that spinBriefly returns true when it sees the flag set and false once its time budget
 * has run out.
 */
#include "bridge/brief_spin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(SpinBriefly, AFlagAlreadySetEndsTheWatchAtOnce) {
    std::atomic<bool> flag{true};
    // Even with a zero budget the flag has to be read once before giving up.
    EXPECT_TRUE(spinBriefly(flag, std::chrono::microseconds(0)));
}

TEST(SpinBriefly, SeesAFlagThatAnotherThreadSets) {
    std::atomic<bool> flag{false};
    std::thread setter([&flag] { flag.store(true, std::memory_order_release); });
    // A budget far beyond any scheduling delay: the watch ends because the flag is set.
    EXPECT_TRUE(spinBriefly(flag, std::chrono::seconds(10)));
    setter.join();
}

TEST(SpinBriefly, GivesUpOnceTheBudgetIsSpent) {
    std::atomic<bool> flag{false};
    const auto budget = std::chrono::milliseconds(2);
    // Taken before the call, so the measured time covers the whole watch.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(spinBriefly(flag, budget));
    EXPECT_GE(std::chrono::steady_clock::now() - started, budget);
}

}  // namespace
