// A runtime's queue of microtasks (queueMicrotask). Script thread only.
#ifndef KESTREL_SERVICES_MICROTASKS_H
#define KESTREL_SERVICES_MICROTASKS_H

#include <ark_runtime/jsvm.h>

#include <cstddef>
#include <deque>

// queueMicrotask: each callback runs as one job of the engine's own microtask queue, in
// order with the promise reactions queued around it.
class Microtasks {
public:
    Microtasks() = default;
    Microtasks(const Microtasks&) = delete;
    Microtasks& operator=(const Microtasks&) = delete;

    // How many callbacks may wait at once.
    static constexpr size_t kMaxPending = 1000000;
    // kMaxPending, or fewer under KESTREL_MICROTASK_LIMIT (read once), so that tests of
    // the limit stay small.
    static size_t maxPending();

    // Queues callback; false when it could not be (logged) or maxPending() wait.
    bool enqueue(JSVM_Env env, JSVM_Value callback);

    // The engine runs the job of the oldest callback: takes it off and calls it.
    void runNext(JSVM_Env env);

    void close(JSVM_Env env);

private:
    std::deque<JSVM_Ref> callbacks;
    // An object whose "then" is the native runner: resolving a fresh promise with it
    // queues exactly one engine job that calls the runner.
    JSVM_Ref thenable = nullptr;
    bool closed = false;
};

#endif
