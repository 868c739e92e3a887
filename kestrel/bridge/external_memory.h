// What the bridge holds in native memory on behalf of a runtime's script objects (the
// records behind its host functions and behind the script functions it handed to the
// app), told to the VM so that its collector weighs them: such a record goes only when
// the VM collects the object, and a VM that does not see the memory would not hurry.
#ifndef KESTREL_BRIDGE_EXTERNAL_MEMORY_H
#define KESTREL_BRIDGE_EXTERNAL_MEMORY_H

#include <ark_runtime/jsvm.h>

#include <cstdint>

#include "common/log.h"

class ExternalMemory {
public:
    // Script thread. held grows (or shrinks, delta < 0) by delta bytes; the VM of env
    // is told.
    void adjust(JSVM_Env env, int64_t delta) {
        if (delta == 0 || env == nullptr) {
            return;
        }
        int64_t total = 0;
        if (KESTREL_CALL(OH_JSVM_AdjustExternalMemory(env, delta, &total))) {
            held += delta;
        }
    }
    // Script thread, before env goes: the VM is told that everything reported goes.
    void releaseAll(JSVM_Env env) { adjust(env, -held); }
    int64_t bytes() const { return held; }

private:
    int64_t held = 0;
};

#endif
