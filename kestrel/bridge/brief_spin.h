// Waiting a few microseconds for a flag without sleeping. A thread that parks on a
// condition variable pays a sleeping wake-up when the answer comes; an answer that is
// already on its way is cheaper to watch for. The watch is bounded, so an answer that
// takes long costs at most the budget of extra processor time and no extra delay.
#ifndef KESTREL_BRIDGE_BRIEF_SPIN_H
#define KESTREL_BRIDGE_BRIEF_SPIN_H

#include <atomic>
#include <chrono>
#include <thread>

// Long enough for a thread that is already awake to answer a small request, short
// enough that a request the other side takes long over wastes next to nothing.
inline constexpr std::chrono::microseconds kBriefSpinBudget{50};

// Whether flag became true within budget. Between looks the thread yields its core,
// so on a machine with one free core the thread that is to set the flag gets to run.
inline bool spinBriefly(const std::atomic<bool>& flag, std::chrono::microseconds budget = kBriefSpinBudget) {
    if (flag.load(std::memory_order_acquire)) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + budget;
    do {
        std::this_thread::yield();
        if (flag.load(std::memory_order_acquire)) {
            return true;
        }
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

#endif
