// Test-only Node-API addon for checking the leak check itself, in a library that is
// dlopen'd and so keeps its thread_local variables in dynamic TLS:
//
//   sanitized                true when built with AddressSanitizer
//   leak(bytes)              allocates bytes and forgets the pointer: a leak
//   keepInThreadLocal(bytes) allocates bytes and keeps the only pointer to them in a
//                            thread_local of this library: not a leak
//   heapInUse()              the bytes the process's allocator has handed out and not
//                            taken back (the sanitizer's allocator's count under ASan)
#include <malloc.h>
#include <node_api.h>

#include <cstdlib>
#include <cstring>

namespace {

thread_local void* keptInThreadLocal = nullptr;

size_t sizeArgument(napi_env env, napi_callback_info info) {
    size_t argc = 1;
    napi_value arg = nullptr;
    uint32_t bytes = 0;
    if (napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr) != napi_ok || argc < 1 ||
        napi_get_value_uint32(env, arg, &bytes) != napi_ok || bytes == 0) {
        return 64;
    }
    return bytes;
}

// The block is written so that the allocation cannot be optimised away.
void* allocate(size_t bytes) {
    void* block = std::malloc(bytes);
    if (block != nullptr)
        std::memset(block, 0x5a, bytes);
    return block;
}

napi_value Leak(napi_env env, napi_callback_info info) {
    void* volatile lost = allocate(sizeArgument(env, info));
    lost = nullptr;
    (void)lost;
    return nullptr;
}

napi_value KeepInThreadLocal(napi_env env, napi_callback_info info) {
    std::free(keptInThreadLocal);
    keptInThreadLocal = allocate(sizeArgument(env, info));
    return nullptr;
}

bool builtWithAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

}  // namespace

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

size_t allocatedBytes() {
    if (builtWithAddressSanitizer() && __sanitizer_get_current_allocated_bytes != nullptr) {
        return __sanitizer_get_current_allocated_bytes();
    }
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

napi_value HeapInUse(napi_env env, napi_callback_info) {
    napi_value bytes = nullptr;
    napi_create_double(env, static_cast<double>(allocatedBytes()), &bytes);
    return bytes;
}

napi_value Init(napi_env env, napi_value exports) {
    napi_value fn = nullptr;
    if (napi_create_function(env, "leak", NAPI_AUTO_LENGTH, Leak, nullptr, &fn) == napi_ok) {
        napi_set_named_property(env, exports, "leak", fn);
    }
    if (napi_create_function(env, "keepInThreadLocal", NAPI_AUTO_LENGTH, KeepInThreadLocal, nullptr, &fn) == napi_ok) {
        napi_set_named_property(env, exports, "keepInThreadLocal", fn);
    }
    if (napi_create_function(env, "heapInUse", NAPI_AUTO_LENGTH, HeapInUse, nullptr, &fn) == napi_ok) {
        napi_set_named_property(env, exports, "heapInUse", fn);
    }
    napi_value sanitized = nullptr;
    if (napi_get_boolean(env, builtWithAddressSanitizer(), &sanitized) == napi_ok) {
        napi_set_named_property(env, exports, "sanitized", sanitized);
    }
    return exports;
}

}  // namespace

NAPI_MODULE(leak_probe, Init)
