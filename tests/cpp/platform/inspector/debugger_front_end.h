// A DevTools-protocol client over a real socket, the way a debugger front end talks
// to the endpoint: HTTP discovery requests and one WebSocket session.
#ifndef KESTREL_TESTS_INSPECTOR_DEBUGGER_FRONT_END_H
#define KESTREL_TESTS_INSPECTOR_DEBUGGER_FRONT_END_H

#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

using Json = boost::property_tree::ptree;

// How long any wait for the other side may take before the test fails.
constexpr std::chrono::seconds kDeadline{30};

Json parseJson(const std::string& text);

struct HttpReply {
    int status = 0;  // 0: no connection
    std::string body;
};

// GET target from 127.0.0.1:port, sending hostHeader as the Host header (none when
// empty).
HttpReply httpGet(uint16_t port, const std::string& target, const std::string& hostHeader);

// Whether something accepts TCP connections on 127.0.0.1:port.
bool portAccepts(uint16_t port);

// A port on 127.0.0.1 held open for as long as the object lives.
class PortBlocker {
public:
    PortBlocker();
    ~PortBlocker();
    uint16_t port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class DevToolsClient {
public:
    DevToolsClient();
    ~DevToolsClient();

    // Opens ws://127.0.0.1:port<path> with hostHeader as Host. On refusal returns
    // false, with the HTTP status of the refusal in *refusedStatus.
    bool connect(uint16_t port, const std::string& path, const std::string& hostHeader, int* refusedStatus = nullptr);
    // Sends a command; returns its id.
    int send(const std::string& method, const std::string& params = "{}");
    // The response to id once it arrives (nullopt after the timeout). Messages read
    // meanwhile are kept for later calls.
    std::optional<Json> response(int id, std::chrono::milliseconds timeout = kDeadline);
    // The next notification of that method not yet taken.
    std::optional<Json> notification(const std::string& method, std::chrono::milliseconds timeout = kDeadline);
    // Waits until the endpoint closes the connection.
    bool waitClosed(std::chrono::milliseconds timeout = kDeadline);
    // Drops the connection without a closing handshake.
    void disconnect();
    // Sends the first bytes of a frame that announces more, then drops the connection.
    void disconnectMidFrame();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

#endif
