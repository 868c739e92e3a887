#include "services/inspector_release.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.h"
#include "services/devtools_client.h"

namespace {

using kestrel::devtools::Clock;

// Listing the targets happens on the script thread, so it may not wait long.
constexpr auto kListDeadline = std::chrono::milliseconds(500);
// The releasing client keeps resuming pauses for at most this long.
constexpr auto kReleaseDeadline = std::chrono::seconds(10);

struct TargetAddress {
    std::string host;
    uint16_t port = 0;
    std::string id;
};

// What is known of one runtime's inspector: its target once the open task has found
// it, and whether the app asked to let the runtime go, which may come first (the
// open task may not have run yet).
struct InspectorEntry {
    TargetAddress target;
    bool releaseRequested = false;
};

// Written by the script thread, read by the host thread.
std::mutex& targetsMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}
std::map<RuntimeId, InspectorEntry>& targetsByRuntime() {
    static auto* targets = new std::map<RuntimeId, InspectorEntry>();
    return *targets;
}

bool isPausedNotification(const std::string& message) {
    return message.find("\"method\":\"Debugger.paused\"") != std::string::npos;
}

// Its own thread: one debugger session that lets the runtime go.
void releaseThreadMain(const TargetAddress& target) {
    const auto deadline = Clock::now() + kReleaseDeadline;
    kestrel::devtools::Session session;
    if (!session.open(target.host.c_str(), target.port, target.id, deadline)) {
        return;
    }
    int lastId = 0;
    auto send = [&](const std::string& methodAndParams) {
        return session.send("{\"id\":" + std::to_string(++lastId) + "," + methodAndParams + "}");
    };
    if (!send("\"method\":\"Runtime.runIfWaitingForDebugger\"") || !send("\"method\":\"Debugger.enable\"") ||
        !send("\"method\":\"Debugger.setSkipAllPauses\",\"params\":{\"skip\":true}") ||
        !send("\"method\":\"Debugger.resume\"")) {
        return;
    }
    std::string message;
    bool closed = false;
    while (session.receive(&message, &closed, deadline)) {
        if (isPausedNotification(message) && !send("\"method\":\"Debugger.resume\"")) {
            return;
        }
    }
    if (!closed) {
        KESTREL_LOG("NT:ReleaseDebugger the runtime's endpoint is still open after %{public}d s",
                    static_cast<int>(kReleaseDeadline.count()));
    }
}

void startRelease(TargetAddress target) {
    try {
        std::thread(releaseThreadMain, std::move(target)).detach();
    } catch (const std::system_error&) {
        KESTREL_LOG("ReleaseDebugger cannot start a thread");
    }
}

}  // namespace

std::vector<std::string> jtListInspectorTargets(const char* host, uint16_t port) {
    return kestrel::devtools::listTargetIds(host, port, Clock::now() + kListDeadline);
}

void jtRememberInspectorTarget(RuntimeId runtimeId, const char* host, uint16_t port,
                               const std::vector<std::string>& before) {
    std::vector<std::string> added;
    for (std::string& id : jtListInspectorTargets(host, port)) {
        if (std::find(before.begin(), before.end(), id) == before.end()) {
            added.push_back(std::move(id));
        }
    }
    std::lock_guard<std::mutex> lock(targetsMutex());
    auto& targets = targetsByRuntime();
    if (added.size() != 1) {
        KESTREL_LOG("JT:OpenInspector cannot tell the runtime's debugger target (%{public}d new)",
                    static_cast<int>(added.size()));
        return;
    }
    InspectorEntry& entry = targets[runtimeId];
    entry.target = TargetAddress{host, port, std::move(added.front())};
    // closeInspector or destroy came while this open task was on its way.
    if (entry.releaseRequested) {
        startRelease(entry.target);
    }
}

bool jtReleaseRequested(RuntimeId runtimeId) {
    std::lock_guard<std::mutex> lock(targetsMutex());
    auto found = targetsByRuntime().find(runtimeId);
    return found != targetsByRuntime().end() && found->second.releaseRequested;
}

void jtForgetInspectorTarget(RuntimeId runtimeId) {
    std::lock_guard<std::mutex> lock(targetsMutex());
    targetsByRuntime().erase(runtimeId);
}

void ntReleaseDebuggerHold(const HostEnv& caller, RuntimeId runtimeId) {
    if (caller.liveRuntimes.count(runtimeId) == 0) {
        return;
    }
    TargetAddress target;
    {
        std::lock_guard<std::mutex> lock(targetsMutex());
        InspectorEntry& entry = targetsByRuntime()[runtimeId];
        entry.releaseRequested = true;
        if (entry.target.id.empty()) {
            return;  // the open task starts the release once it knows the target
        }
        target = entry.target;
    }
    startRelease(std::move(target));
}
