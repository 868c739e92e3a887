/*
 * Keeps the number of runtime places taken in one atomic counter, changed by compare-and-exchange
 * loops that hold it between zero and kMaxRuntimes.
 */
#include "bridge/runtime_limit.h"

#include <atomic>

#include "bridge/log.h"

namespace {

std::atomic<unsigned long> placesTaken{0};

}  // namespace

bool reserveRuntimePlace() {
    unsigned long taken = placesTaken.load(std::memory_order_relaxed);
    do {
        if (taken >= kMaxRuntimes) {
            return false;
        }
    } while (!placesTaken.compare_exchange_weak(taken, taken + 1, std::memory_order_acq_rel));
    return true;
}

// A failed exchange reloads taken, so the zero test runs again before each new attempt.
void releaseRuntimePlace() {
    unsigned long taken = placesTaken.load(std::memory_order_relaxed);
    do {
        if (taken == 0) {
            KESTREL_LOG("JT:runtime place released twice");
            return;
        }
    } while (!placesTaken.compare_exchange_weak(taken, taken - 1, std::memory_order_acq_rel));
}

unsigned long runtimePlacesTaken() {
    return placesTaken.load(std::memory_order_acquire);
}
