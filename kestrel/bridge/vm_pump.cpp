#include "bridge/vm_pump.h"

#include <ark_runtime/jsvm.h>
#include <uv.h>

#include <cstdint>
#include <iterator>
#include <set>

#include "bridge/globals.h"
#include "bridge/log.h"

namespace {

// The pump's period adapts: right after a turn that ran something (a debugger is
// talking) it comes back soon, and each quiet turn doubles the wait up to the
// longest, so an attached but silent debugger costs about 20 short wake-ups a second
// (measured by bench/inspector_idle_bench.js) and the first message after a silence
// waits at most kLongestPeriodMs.
constexpr uint64_t kShortestPeriodMs = 2;
constexpr uint64_t kLongestPeriodMs = 50;

struct PumpState {
    uv_timer_t timer{};
    bool timerReady = false;
    bool running = false;
    uint64_t periodMs = kShortestPeriodMs;
    std::set<unsigned long> inspected;
};

// Script thread only; lives for the process, like the script thread's loop.
PumpState& jtPump() {
    static auto* state = new PumpState();
    return *state;
}

void jtSchedule(PumpState& pump);

// Drops the ids of runtimes that are gone (their inspectors went with their envs).
void jtForgetClosedRuntimes(PumpState& pump) {
    for (auto it = pump.inspected.begin(); it != pump.inspected.end();) {
        it = runtimes.count(*it) == 0 ? pump.inspected.erase(it) : std::next(it);
    }
}

void jtOnPumpTimer(uv_timer_t* timer) {
    PumpState& pump = *static_cast<PumpState*>(uv_handle_get_data(reinterpret_cast<uv_handle_t*>(timer)));
    pump.running = false;
    jtForgetClosedRuntimes(pump);
    if (pump.inspected.empty() || vm == nullptr) {
        pump.periodMs = kShortestPeriodMs;
        return;
    }
    bool ran = false;
    KESTREL_CALL(OH_JSVM_PumpMessageLoop(vm, &ran));
    if (ran) {
        // What a debugger evaluation queued (promise continuations) runs now, not at
        // some later task.
        KESTREL_CALL(OH_JSVM_PerformMicrotaskCheckpoint(vm));
        pump.periodMs = kShortestPeriodMs;
    } else {
        pump.periodMs = pump.periodMs * 2 > kLongestPeriodMs ? kLongestPeriodMs : pump.periodMs * 2;
    }
    jtSchedule(pump);
}

void jtSchedule(PumpState& pump) {
    if (pump.running || jtLoop == nullptr) {
        return;
    }
    if (!pump.timerReady) {
        if (!KESTREL_CALL(uv_timer_init(jtLoop, &pump.timer))) {
            return;
        }
        uv_handle_set_data(reinterpret_cast<uv_handle_t*>(&pump.timer), &pump);
        // The task queue's handle keeps the loop running; the timer never has to.
        uv_unref(reinterpret_cast<uv_handle_t*>(&pump.timer));
        pump.timerReady = true;
    }
    if (KESTREL_CALL(uv_timer_start(&pump.timer, jtOnPumpTimer, pump.periodMs, 0))) {
        pump.running = true;
    }
}

}  // namespace

void jtPumpWhileInspected(unsigned long runtimeId) {
    PumpState& pump = jtPump();
    pump.inspected.insert(runtimeId);
    pump.periodMs = kShortestPeriodMs;
    jtSchedule(pump);
}

void jtStopPumpingFor(unsigned long runtimeId) {
    PumpState& pump = jtPump();
    pump.inspected.erase(runtimeId);
    if (pump.inspected.empty() && pump.running) {
        KESTREL_CALL(uv_timer_stop(&pump.timer));
        pump.running = false;
    }
}
