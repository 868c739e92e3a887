// Whether a runtime's owner still wants it: shared by the host environment that created
// the runtime, the runtime record on the script thread, and each registration made in
// it. The host thread marks it ended when the app destroys the runtime or when the
// environment ends; from that moment no call of the runtime's script reaches the app and
// work queued for the runtime is dropped, even while the script thread is still busy
// with the runtime's script and has not torn it down yet.
#ifndef KESTREL_BRIDGE_RUNTIME_LIFE_H
#define KESTREL_BRIDGE_RUNTIME_LIFE_H

#include <atomic>

class RuntimeLife {
public:
    // Host thread (destroy, or the end of the environment).
    void end() { endedFlag.store(true, std::memory_order_release); }
    // Any thread.
    bool ended() const { return endedFlag.load(std::memory_order_acquire); }
    // Any thread: true for the first caller only, so that the calls an ended runtime
    // refuses, and the queued work it drops, are logged once each rather than once per
    // refusal.
    bool firstRefusedCall() { return !callLogged.exchange(true, std::memory_order_acq_rel); }
    bool firstDroppedWork() { return !workLogged.exchange(true, std::memory_order_acq_rel); }

private:
    std::atomic<bool> endedFlag{false};
    std::atomic<bool> callLogged{false};
    std::atomic<bool> workLogged{false};
};

#endif
