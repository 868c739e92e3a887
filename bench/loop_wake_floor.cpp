// The floor of a synchronous call into a libuv loop with one sleeping wake-up: the
// caller writes an eventfd that a poll handle of the loop watches, the loop's callback
// answers through an atomic flag, and the caller watches the flag (yielding its core)
// instead of sleeping. Nothing else happens on either side, so no call from one thread
// into a loop thread that sleeps in its poll can be quicker.
//
//   loop_wake_floor_bench [round trips]     prints the microseconds per round trip
#include <sys/eventfd.h>
#include <unistd.h>
#include <uv.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

struct Line {
    int fd = -1;
    uv_poll_t poll{};
    std::atomic<bool> answered{false};
    std::atomic<bool> last{false};
};

void onCall(uv_poll_t* handle, int /*status*/, int /*events*/) {
    auto* line = static_cast<Line*>(handle->data);
    uint64_t count = 0;
    if (read(line->fd, &count, sizeof count) < 0) {
        return;
    }
    line->answered.store(true, std::memory_order_release);
    if (line->last.load(std::memory_order_acquire)) {
        uv_close(reinterpret_cast<uv_handle_t*>(handle), nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
    if (rounds <= 0) {
        std::fprintf(stderr, "round trips must be a positive number\n");
        return 2;
    }
    uv_loop_t loop;
    Line line;
    line.fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (line.fd < 0 || uv_loop_init(&loop) != 0 || uv_poll_init(&loop, &line.poll, line.fd) != 0) {
        std::fprintf(stderr, "could not set up the loop\n");
        return 1;
    }
    line.poll.data = &line;
    if (uv_poll_start(&line.poll, UV_READABLE, onCall) != 0) {
        std::fprintf(stderr, "could not watch the eventfd\n");
        return 1;
    }
    std::thread loopThread([&loop] { uv_run(&loop, UV_RUN_DEFAULT); });
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < rounds; ++i) {
        line.answered.store(false, std::memory_order_relaxed);
        line.last.store(i == rounds - 1, std::memory_order_release);
        const uint64_t one = 1;
        if (write(line.fd, &one, sizeof one) < 0) {
            std::fprintf(stderr, "write failed\n");
            std::abort();
        }
        while (!line.answered.load(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    loopThread.join();
    uv_loop_close(&loop);
    close(line.fd);
    double us = std::chrono::duration<double, std::micro>(elapsed).count() / static_cast<double>(rounds);
    std::printf("%.3f\n", us);
    return 0;
}
