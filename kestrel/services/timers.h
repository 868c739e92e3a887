// A runtime's timers (setTimeout, setInterval). Timers run on the script thread's loop through one libuv timer per
// runtime, armed for the earliest due timer and stopped when there is none, so a
// runtime without due timers wakes no one. Script thread only.
#ifndef KESTREL_SERVICES_TIMERS_H
#define KESTREL_SERVICES_TIMERS_H

#include <ark_runtime/jsvm.h>
#include <uv.h>

#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "bridge/handles.h"

class Timers {
public:
    explicit Timers(RuntimeId runtimeId) : runtimeId(runtimeId) {}
    ~Timers();
    Timers(const Timers&) = delete;
    Timers& operator=(const Timers&) = delete;

    // How many timers a runtime may have pending at once.
    static constexpr size_t kMaxPending = 100000;
    // kMaxPending, or fewer under KESTREL_TIMER_LIMIT (read once), so that tests of the
    // limit stay small.
    static size_t maxPending();

    // A new timer calling callback with arguments after delayMs (at least 1 ms), again
    // every delayMs when repeat; its id (1, 2, ...), or 0 when it could not be made
    // (logged) or maxPending() are pending.
    uint32_t add(JSVM_Env env, JSVM_Value callback, const JSVM_Value* arguments, size_t count, double delayMs,
                 bool repeat);

    // Cancels the timer with that id, if it is pending (also from its own callback).
    void clear(JSVM_Env env, uint32_t id);

    // Cancels every timer and lets go of their references; no callback runs after it.
    void close(JSVM_Env env);

    size_t pending() const { return timers.size(); }

private:
    struct Timer {
        JSVM_Ref callback = nullptr;
        std::vector<JSVM_Ref> arguments;
        uint64_t delay = 1;
        bool repeat = false;
        // Its place in `schedule`: the time it is due, then the order timers were set.
        uint64_t due = 0;
        uint64_t order = 0;
    };

    static void onDue(uv_timer_t* handle);
    static void deleteReferences(JSVM_Env env, Timer& timer);
    void schedule(uint32_t id, Timer& timer, uint64_t now);
    void runDue();
    void arm();

    const RuntimeId runtimeId;
    std::map<uint32_t, Timer> timers;
    std::set<std::tuple<uint64_t, uint64_t, uint32_t>> queue;
    // Made with the first timer; closed (and freed by libuv's close callback) in close().
    uv_timer_t* handle = nullptr;
    uint32_t lastId = 0;
    uint64_t lastOrder = 0;
    bool closed = false;
};

#endif
