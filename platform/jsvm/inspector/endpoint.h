// The DevTools endpoint: HTTP discovery (/json, /json/list, /json/version) and one
// WebSocket per client, on a loopback port shared by every target opened on it.
// Knows nothing of V8: a target is a sink for its clients' events.
#ifndef JSVM_INSPECTOR_ENDPOINT_H
#define JSVM_INSPECTOR_ENDPOINT_H

#include <cstdint>
#include <memory>
#include <string>

namespace jsvm::inspector {

// One connected client, as the script side holds it. Any thread may call send();
// messages for a client that has gone are dropped.
class ClientLink {
public:
    virtual ~ClientLink() = default;
    virtual void send(std::string message) = 0;
};

// A target's view of its clients. Called on the endpoint's I/O thread, so an
// implementation only queues and wakes; it must never wait for the script thread.
// For one client: connected once, then messages, then disconnected once.
class TargetEvents {
public:
    virtual ~TargetEvents() = default;
    virtual void clientConnected(uint64_t clientId, std::shared_ptr<ClientLink> link) = 0;
    virtual void clientMessage(uint64_t clientId, std::string message) = 0;
    virtual void clientDisconnected(uint64_t clientId) = 0;
};

struct TargetDescription {
    std::string title;
    std::string url;
    std::string description;
    std::string browser;    // "Browser" of /json/version
    std::string v8Version;  // "V8-Version" of /json/version
};

class Listener;

// A target listed on host:port. Destroying it closes its clients' connections and,
// when it was the port's last target, the listening sockets and the I/O thread too
// (joined before the destructor returns). Not to be destroyed on the I/O thread.
class Target {
public:
    // Resolves host and listens on every loopback address it names; a name that
    // resolves to any other address is refused. A port that already has a listener
    // gains this target. Returns null with a reason in *error on failure.
    static std::unique_ptr<Target> open(const std::string& host, uint16_t port, TargetDescription description,
                                        std::shared_ptr<TargetEvents> events, std::string* error);
    ~Target();
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    const std::string& id() const { return id_; }

private:
    Target(std::shared_ptr<Listener> listener, std::string id);
    std::shared_ptr<Listener> listener_;
    std::string id_;
};

}  // namespace jsvm::inspector

#endif
