// The switches of a test build (configured with -DKESTREL_TEST_BUILD=ON): settings that
// tests and benches change through the environment, read once, when first asked. In
// any other build each is the constant the library ships with, and the library holds
// neither the switch nor its name.
#ifndef KESTREL_BRIDGE_TEST_BUILD_H
#define KESTREL_BRIDGE_TEST_BUILD_H

#include <chrono>

#ifdef KESTREL_TEST_BUILD
#include <cstdlib>
#endif

// How long a synchronous request waits for its answer.
inline constexpr std::chrono::milliseconds kSyncTaskTimeout{3000};

#ifdef KESTREL_TEST_BUILD

// A whole number of milliseconds from 1 up in the environment variable name, or
// fallback when it is unset or holds anything else.
inline std::chrono::milliseconds testMillisecondsFromEnvironment(const char* name, std::chrono::milliseconds fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    char* end = nullptr;
    const long long figure = std::strtoll(text, &end, 10);
    return end != nullptr && *end == '\0' && figure > 0 ? std::chrono::milliseconds(figure) : fallback;
}

// An instrumented run (callgrind counting a large crossing) is tens of times slower
// than the library's figures assume: KESTREL_TEST_SYNC_WAIT_MS lengthens the wait.
inline std::chrono::milliseconds syncTaskWait() {
    static const std::chrono::milliseconds wait =
        testMillisecondsFromEnvironment("KESTREL_TEST_SYNC_WAIT_MS", kSyncTaskTimeout);
    return wait;
}

#else

inline constexpr std::chrono::milliseconds syncTaskWait() {
    return kSyncTaskTimeout;
}

#endif

#endif
