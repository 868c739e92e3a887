// Test-only Node-API addon that defines, with default visibility, every name the three
// modules export: libkestrel's globals as blocks of a known pattern, and the three
// module constructors as functions that count their calls. Loaded first with
// RTLD_GLOBAL, it is what a module would bind to if it took its own names from the
// process instead of from itself.
//
//   untouched()   true while every block still holds the pattern it was given at load
//   calls()       how often one of its constructors was called
#include <node_api.h>

#include <cstring>

#define INTERPOSER_EXPORT __attribute__((visibility("default")))

namespace {

constexpr unsigned char kPattern = 0x5a;
// Larger than any of the real globals (a std::map, a mutex, a condition variable).
constexpr size_t kBlockSize = 256;
unsigned constructorCalls = 0;

}  // namespace

extern "C" {
INTERPOSER_EXPORT unsigned char vm[kBlockSize];
INTERPOSER_EXPORT unsigned char vmScope[kBlockSize];
INTERPOSER_EXPORT unsigned char runtimes[kBlockSize];
INTERPOSER_EXPORT unsigned char jtLoop[kBlockSize];
INTERPOSER_EXPORT unsigned char jtLoopMtx[kBlockSize];
INTERPOSER_EXPORT unsigned char jtLoopCv[kBlockSize];
INTERPOSER_EXPORT unsigned char jtTaskQueue[kBlockSize];

INTERPOSER_EXPORT void RegisterEntryModule() {
    ++constructorCalls;
}
INTERPOSER_EXPORT void RegisterExtractNowModule() {
    ++constructorCalls;
}
INTERPOSER_EXPORT void RegisterOrvo_modules__orvo_crashModule() {
    ++constructorCalls;
}
}

namespace {

unsigned char* const kBlocks[] = {vm, vmScope, runtimes, jtLoop, jtLoopMtx, jtLoopCv, jtTaskQueue};

__attribute__((constructor)) void fillBlocks() {
    for (unsigned char* block : kBlocks) {
        std::memset(block, kPattern, kBlockSize);
    }
}

napi_value untouched(napi_env env, napi_callback_info) {
    bool same = true;
    for (const unsigned char* block : kBlocks) {
        for (size_t i = 0; i < kBlockSize; ++i) {
            same = same && block[i] == kPattern;
        }
    }
    napi_value result = nullptr;
    napi_get_boolean(env, same, &result);
    return result;
}

napi_value calls(napi_env env, napi_callback_info) {
    napi_value result = nullptr;
    napi_create_uint32(env, constructorCalls, &result);
    return result;
}

}  // namespace

NAPI_MODULE_INIT() {
    napi_property_descriptor table[] = {
        {"untouched", nullptr, untouched, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"calls", nullptr, calls, nullptr, nullptr, nullptr, napi_default, nullptr},
    };
    if (napi_define_properties(env, exports, 2, table) != napi_ok) {
        return nullptr;
    }
    return exports;
}
