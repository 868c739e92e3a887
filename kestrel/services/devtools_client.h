// A small DevTools-protocol client for the inspector endpoint this library opens on
// the loopback interface: the endpoint's target list, and one WebSocket session that
// sends protocol messages and reads what comes back. Blocking calls with deadlines;
// usable from any thread, never needs the script thread.
#ifndef KESTREL_SERVICES_DEVTOOLS_CLIENT_H
#define KESTREL_SERVICES_DEVTOOLS_CLIENT_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::devtools {

using Clock = std::chrono::steady_clock;

// The ids of the targets that GET /json/list on host:port names; empty when nothing
// answers in time.
std::vector<std::string> listTargetIds(const char* host, uint16_t port, Clock::time_point deadline);

class Session {
public:
    Session() = default;
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens ws://host:port/<targetId>. False (logged) when the endpoint refuses it.
    bool open(const char* host, uint16_t port, const std::string& targetId, Clock::time_point deadline);
    // Sends one text message; false once the connection is gone.
    bool send(const std::string& text);
    // The next text message, waiting until the deadline. False when the endpoint
    // closed the connection or the deadline passed (*closed says which).
    bool receive(std::string* text, bool* closed, Clock::time_point deadline);

private:
    bool readExactly(uint8_t* out, size_t size, Clock::time_point deadline, bool* closed);
    int fd = -1;
    // Bytes read past the upgrade response, taken before the socket.
    std::string pending;
};

}  // namespace kestrel::devtools

#endif
