// liborvo_modules__orvo_crash_lib: the Node-API module "orvo_modules__orvo_crash_lib".
// triggerNativeCrash() ends the process with a native fault so that crash capture
// can be exercised. No signal handler is installed here.
#include <napi/native_api.h>

#include <csignal>
#include <cstdint>

#include "common/module_registration.h"

namespace {

// A 32-bit read of address 0: SIGSEGV with fault address 0 on the calling thread.
// The pointer is read back from a volatile slot so the compiler cannot see that it
// is null: a visible null dereference may be dropped or turned into a trap
// instruction (SIGILL on x86-64). UBSan's null check would report the load and exit
// before the fault, so it is off for this function.
[[noreturn]] __attribute__((noinline, no_sanitize("null"))) void faultAtAddressZero() {
    int32_t* volatile address = nullptr;
    const int32_t value = *static_cast<volatile int32_t*>(address);
    (void)value;
    // Only reached when something handled SIGSEGV and resumed past the read.
    raise(SIGTRAP);
    __builtin_trap();
}

napi_value TriggerNativeCrash(napi_env, napi_callback_info) {
    faultAtAddressZero();
}

napi_value Init(napi_env env, napi_value exports) {
    napi_property_descriptor table[] = {
        {"triggerNativeCrash", nullptr, TriggerNativeCrash, nullptr, nullptr, nullptr, napi_default, nullptr},
    };
    // On failure the pending exception reaches the loader; exports is returned as is.
    (void)napi_define_properties(env, exports, 1, table);
    return exports;
}

napi_module crashModule = kestrel::moduleRecord("orvo_modules__orvo_crash_lib", Init);

}  // namespace

extern "C" __attribute__((constructor)) KESTREL_EXPORT void RegisterOrvo_modules__orvo_crashModule() {
    kestrel::registerModule(crashModule);
}
