// The reference for a synchronous cross-thread call: two threads hand a turn back and
// forth through one mutex and condition variable, each sleeping until the other wakes
// it, so every round trip costs two sleeping wake-ups.
//
//   cv_pingpong_bench [round trips]     prints the microseconds per round trip
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

struct Court {
    std::mutex mutex;
    std::condition_variable cv;
    // Whose turn it is: false for the server, true for the answering side.
    bool answerTurn = false;
};

void answer(Court& court, long rounds) {
    for (long i = 0; i < rounds; ++i) {
        std::unique_lock<std::mutex> lock(court.mutex);
        court.cv.wait(lock, [&court] { return court.answerTurn; });
        court.answerTurn = false;
        lock.unlock();
        court.cv.notify_one();
    }
}

}  // namespace

int main(int argc, char** argv) {
    long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
    if (rounds <= 0) {
        std::fprintf(stderr, "round trips must be a positive number\n");
        return 2;
    }
    Court court;
    std::thread answering(answer, std::ref(court), rounds);
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < rounds; ++i) {
        std::unique_lock<std::mutex> lock(court.mutex);
        court.answerTurn = true;
        lock.unlock();
        court.cv.notify_one();
        lock.lock();
        court.cv.wait(lock, [&court] { return !court.answerTurn; });
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    answering.join();
    double us = std::chrono::duration<double, std::micro>(elapsed).count() / static_cast<double>(rounds);
    std::printf("%.3f\n", us);
    return 0;
}
