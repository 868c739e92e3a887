#include "bridge/script_thread.h"

#include <ark_runtime/jsvm.h>
#include <uv.h>

#include <iterator>
#include <set>

#include "bridge/globals.h"
#include "bridge/task_queue.h"
#include "common/log.h"

namespace {

// The pump's period adapts: right after a turn that ran something it comes back soon,
// and each quiet turn doubles the wait up to the longest, so an attached but silent
// debugger costs about 20 short wake-ups a second (measured by
// bench/inspector_idle_bench.js) and the first message after a silence waits at most
// kLongestPeriodMs.
constexpr uint64_t kShortestPeriodMs = 2;
constexpr uint64_t kLongestPeriodMs = 50;

struct PumpState {
    uv_timer_t timer{};
    uv_check_t afterTasks{};
    bool timerReady = false;
    bool running = false;
    // The script-thread tasks run when the last round was looked at.
    uint64_t tasksSeen = 0;
    uint64_t periodMs = kShortestPeriodMs;
    uint64_t lastActivityMs = 0;
    std::set<RuntimeId> inspected;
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

// One turn for the VM; true when it ran something. The promise continuations that are
// queued run now, not at some later task: those this turn's tasks queued, and those of
// a VM task that ran elsewhere since the last checkpoint (the engine may run its due
// tasks whenever it is entered, for instance right after a script, whose own
// continuations have run by then).
bool jtTurn() {
    if (vm == nullptr) {
        return false;
    }
    bool ran = false;
    KESTREL_CALL(OH_JSVM_PumpMessageLoop(vm, &ran));
    KESTREL_CALL(OH_JSVM_PerformMicrotaskCheckpoint(vm));
    return ran;
}

bool jtWindowOpen(const PumpState& pump) {
    return jtLoop != nullptr && uv_now(jtLoop) - pump.lastActivityMs < kActiveWindowMs;
}

void jtOnPumpTimer(uv_timer_t* timer) {
    PumpState& pump = *static_cast<PumpState*>(uv_handle_get_data(reinterpret_cast<uv_handle_t*>(timer)));
    pump.running = false;
    jtForgetClosedRuntimes(pump);
    if (vm == nullptr) {
        pump.periodMs = kShortestPeriodMs;
        return;
    }
    if (jtTurn()) {
        pump.periodMs = kShortestPeriodMs;
        pump.lastActivityMs = uv_now(jtLoop);
    } else {
        pump.periodMs = pump.periodMs * 2 > kLongestPeriodMs ? kLongestPeriodMs : pump.periodMs * 2;
    }
    if (!pump.inspected.empty() || jtWindowOpen(pump)) {
        jtSchedule(pump);
    } else {
        pump.periodMs = kShortestPeriodMs;
    }
}

// After each loop iteration: one that ran script-thread tasks gives the VM a turn and
// opens the window; one that only ran the pump's timer has had its turn.
void jtOnAfterTasks(uv_check_t* check) {
    PumpState& pump = *static_cast<PumpState*>(uv_handle_get_data(reinterpret_cast<uv_handle_t*>(check)));
    TaskQueue* queue = jtTaskQueue.load(std::memory_order_acquire);
    uint64_t run = queue != nullptr ? queue->tasksRun() : 0;
    if (run == pump.tasksSeen) {
        return;
    }
    pump.tasksSeen = run;
    if (vm == nullptr) {
        return;
    }
    jtTurn();
    pump.lastActivityMs = uv_now(jtLoop);
    if (pump.running && pump.periodMs > kShortestPeriodMs) {
        KESTREL_CALL(uv_timer_stop(&pump.timer));
        pump.running = false;
    }
    pump.periodMs = kShortestPeriodMs;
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

void jtStartVmPump() {
    PumpState& pump = jtPump();
    if (jtLoop == nullptr || !KESTREL_CALL(uv_check_init(jtLoop, &pump.afterTasks))) {
        return;
    }
    uv_handle_set_data(reinterpret_cast<uv_handle_t*>(&pump.afterTasks), &pump);
    if (KESTREL_CALL(uv_check_start(&pump.afterTasks, jtOnAfterTasks))) {
        uv_unref(reinterpret_cast<uv_handle_t*>(&pump.afterTasks));
    }
}

void jtPumpWhileInspected(RuntimeId runtimeId) {
    PumpState& pump = jtPump();
    pump.inspected.insert(runtimeId);
    pump.periodMs = kShortestPeriodMs;
    jtSchedule(pump);
}

void jtStopPumpingFor(RuntimeId runtimeId) {
    PumpState& pump = jtPump();
    pump.inspected.erase(runtimeId);
    // The timer stops by itself once the window has passed.
}

bool jtIsInspected(RuntimeId runtimeId) {
    return jtPump().inspected.count(runtimeId) != 0;
}
