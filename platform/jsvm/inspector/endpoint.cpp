// The DevTools endpoint on Boost.Beast. Everything network-side runs on one I/O
// thread per listening port; other threads only touch the target table (under the
// listener's mutex) and post outgoing messages through a ClientLink.
#include "endpoint.h"

#include "inspector_log.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace jsvm::inspector {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using ErrorCode = boost::system::error_code;

// A connection that has not become a WebSocket is closed this long after it was
// accepted, whether it is sending a request slowly or idling between requests.
constexpr auto kHttpConnectionTimeout = std::chrono::seconds(5);
// A WebSocket that has received nothing for half this long is pinged (every DevTools
// client answers pings on its own); one that stays silent for all of it is closed.
constexpr auto kWsIdleTimeout = std::chrono::seconds(30);
// Connections open at once on one port, upgraded or not. Beyond it a new connection
// is closed as soon as it is accepted.
constexpr size_t kMaxConnections = 32;
// How long a closing handshake may take before the socket is simply dropped: the
// last target's close waits for it on the script thread.
constexpr auto kWsCloseTimeout = std::chrono::seconds(1);
constexpr size_t kHttpBodyLimit = 16 * 1024;
// A client that stops reading is cut off rather than left to grow the queue.
constexpr size_t kMaxQueuedBytes = 64 * 1024 * 1024;

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool isPortText(std::string_view port) {
    if (port.empty() || port.size() > 5)
        return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

// A request is answered only when its Host header names this machine by a loopback
// address or "localhost", with or without a port: a page whose DNS name was rebound
// to 127.0.0.1 still sends its own name and is refused. On success *hostForUrls is
// the host part as the client wrote it (brackets kept for IPv6).
bool acceptableHost(std::string_view value, std::string* hostForUrls) {
    std::string_view host = value;
    std::string_view port;
    bool hasPort = false;
    if (!value.empty() && value.front() == '[') {
        size_t close = value.find(']');
        if (close == std::string_view::npos)
            return false;
        std::string_view rest = value.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            port = rest.substr(1);
            hasPort = true;
        }
        host = value.substr(0, close + 1);
        ErrorCode ec;
        auto address = net::ip::make_address_v6(std::string(value.substr(1, close - 1)), ec);
        if (ec || !address.is_loopback())
            return false;
    } else {
        size_t colon = value.find(':');
        if (colon != std::string_view::npos) {
            host = value.substr(0, colon);
            port = value.substr(colon + 1);
            hasPort = true;
        }
        if (!equalsIgnoreCase(host, "localhost")) {
            ErrorCode ec;
            auto address = net::ip::make_address_v4(std::string(host), ec);
            if (ec || !address.is_loopback())
                return false;
        }
    }
    if (hasPort && !isPortText(port))
        return false;
    *hostForUrls = std::string(host);
    return true;
}

void appendJsonString(std::string& out, std::string_view s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// Target ids are the secret that keeps a web page from attaching on its own: a page
// may open ws://127.0.0.1:port/<id> (the Host check passes) but cannot read /json
// across origins, so the id must not be guessable.
std::string randomTargetId() {
    std::random_device device;
    std::uniform_int_distribution<unsigned> byte(0, 255);
    unsigned char b[16];
    for (auto& x : b)
        x = static_cast<unsigned char>(byte(device));
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

}  // namespace

class Connection {
public:
    virtual ~Connection() = default;
    // I/O thread: ends the connection as the port stops listening.
    virtual void closeNow() = 0;
    // I/O thread: ends the connection when it belongs to that target.
    virtual void closeForTarget(const std::string& targetId) = 0;
};

class WsClient;

// Outgoing messages reach a client through this; it is shared with the script side,
// which may still hold it after the connection (or the whole listener) has gone.
// Posting happens under the mutex, and the listener closes every link before its
// io_context can go away, so nothing is ever posted to a dead context.
class LinkImpl final : public ClientLink {
public:
    LinkImpl(net::io_context& ioc, std::weak_ptr<WsClient> client) : ioc_(&ioc), client_(std::move(client)) {}
    void send(std::string message) override;
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }

private:
    std::mutex mutex_;
    bool open_ = true;
    net::io_context* ioc_;
    std::weak_ptr<WsClient> client_;
};

struct TargetEntry {
    std::string id;
    TargetDescription description;
    std::shared_ptr<TargetEvents> events;
};

class Listener {
public:
    explicit Listener(uint16_t port) : port_(port) {}
    ~Listener() { stop(); }

    bool listen(const std::vector<tcp::endpoint>& endpoints, std::string* error);
    void start();
    // Closes every link, acceptor and connection, then joins the I/O thread.
    void stop();

    std::string addTarget(TargetDescription description, std::shared_ptr<TargetEvents> events);
    // Returns how many targets remain.
    size_t removeTarget(const std::string& id);
    std::shared_ptr<TargetEvents> findTarget(const std::string& id);
    std::string listJson(const std::string& host);
    std::string versionJson();

    // I/O thread only.
    net::io_context& ioc() { return ioc_; }
    uint16_t port() const { return port_; }
    uint64_t nextClientId() { return ++lastClientId_; }
    void track(const std::shared_ptr<Connection>& c) { connections_[c.get()] = c; }
    void untrack(Connection* c) {
        connections_.erase(c);
        if (connections_.size() < kMaxConnections)
            refusing_ = false;
    }
    std::shared_ptr<LinkImpl> makeLink(std::weak_ptr<WsClient> client);

private:
    void accept(tcp::acceptor& acceptor);

    const uint16_t port_;
    net::io_context ioc_{1};
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors_;
    std::thread thread_;

    std::mutex mutex_;  // targets_, links_
    std::vector<TargetEntry> targets_;
    std::vector<std::weak_ptr<LinkImpl>> links_;
    bool stopped_ = false;

    // I/O thread only.
    uint64_t lastClientId_ = 0;
    std::unordered_map<Connection*, std::weak_ptr<Connection>> connections_;
    // Set while connections beyond the cap are being closed: logged once per episode.
    bool refusing_ = false;
};

// One DevTools client after the upgrade.
class WsClient final : public Connection, public std::enable_shared_from_this<WsClient> {
public:
    WsClient(Listener& listener, beast::tcp_stream stream, std::string targetId, std::shared_ptr<TargetEvents> events)
        : listener_(listener),
          ws_(std::move(stream)),
          id_(listener.nextClientId()),
          targetId_(std::move(targetId)),
          events_(std::move(events)) {}

    ~WsClient() override {
        if (link_)
            link_->close();
    }

    void start(http::request<http::string_body> request) {
        request_ = std::move(request);
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = kWsCloseTimeout;
        timeouts.idle_timeout = kWsIdleTimeout;
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(http::field::server, "jsvm-inspector"); }));
        ws_.async_accept(request_, [self = shared_from_this()](ErrorCode ec) { self->onAccept(ec); });
    }

    // I/O thread.
    void queueWrite(std::string message) {
        if (state_ != State::open)
            return;
        if (queuedBytes_ + message.size() > kMaxQueuedBytes) {
            JSVM_INSPECTOR_LOG(LOG_ERROR,
                               "port %{public}u: cut off a client that stopped reading (%{public}zu bytes queued)",
                               static_cast<unsigned>(listener_.port()), queuedBytes_);
            drop();
            return;
        }
        queuedBytes_ += message.size();
        outbox_.push_back(std::move(message));
        if (outbox_.size() == 1)
            writeFront();
    }

    void closeNow() override { closePolitely(); }
    void closeForTarget(const std::string& targetId) override {
        if (targetId == targetId_)
            closePolitely();
    }

private:
    enum class State { handshake, open, closing, done };

    void onAccept(ErrorCode ec) {
        if (ec || state_ != State::handshake || !listener_.findTarget(targetId_)) {
            if (ec) {
                JSVM_INSPECTOR_LOG(LOG_ERROR, "port %{public}u: WebSocket handshake failed: %{public}s",
                                   static_cast<unsigned>(listener_.port()), ec.message().c_str());
            }
            // The handshake failed, or the target went away meanwhile.
            drop();
            return;
        }
        state_ = State::open;
        link_ = listener_.makeLink(weak_from_this());
        connected_ = true;
        events_->clientConnected(id_, link_);
        read();
    }

    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](ErrorCode ec, size_t) { self->onRead(ec); });
    }

    void onRead(ErrorCode ec) {
        if (ec) {
            if (ec == beast::error::timeout) {
                JSVM_INSPECTOR_LOG(LOG_ERROR, "port %{public}u: closed a debugger connection silent for %{public}lld s",
                                   static_cast<unsigned>(listener_.port()),
                                   static_cast<long long>(kWsIdleTimeout.count()));
            }
            finish();
            return;
        }
        if (state_ == State::open)
            events_->clientMessage(id_, beast::buffers_to_string(buffer_.data()));
        buffer_.consume(buffer_.size());
        read();
    }

    void writeFront() {
        ws_.text(true);
        ws_.async_write(net::buffer(outbox_.front()),
                        [self = shared_from_this()](ErrorCode ec, size_t) { self->onWrite(ec); });
    }

    void onWrite(ErrorCode ec) {
        if (!outbox_.empty()) {
            queuedBytes_ -= outbox_.front().size();
            outbox_.pop_front();
        }
        if (ec) {
            JSVM_INSPECTOR_LOG(LOG_ERROR, "port %{public}u: writing to a client failed: %{public}s",
                               static_cast<unsigned>(listener_.port()), ec.message().c_str());
            outbox_.clear();
            drop();
            return;
        }
        if (!outbox_.empty() && state_ == State::open)
            writeFront();
    }

    // A closing frame with a deadline; the pending read then ends and finishes us.
    void closePolitely() {
        if (state_ == State::handshake) {
            // onAccept sees the state and drops the connection.
            state_ = State::closing;
            return;
        }
        if (state_ != State::open)
            return;
        state_ = State::closing;
        if (link_)
            link_->close();
        ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](ErrorCode) { self->drop(); });
    }

    // Cuts the connection. Once connected, the pending read then fails and finishes
    // us; before that no read is pending, so finish here.
    void drop() {
        if (state_ == State::open)
            state_ = State::closing;
        if (link_)
            link_->close();
        ErrorCode ignored;
        auto& socket = beast::get_lowest_layer(ws_).socket();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        if (!connected_)
            finish();
    }

    void finish() {
        if (finished_)
            return;
        finished_ = true;
        state_ = State::done;
        if (link_)
            link_->close();
        if (connected_)
            events_->clientDisconnected(id_);
        listener_.untrack(this);
    }

    Listener& listener_;
    websocket::stream<beast::tcp_stream> ws_;
    http::request<http::string_body> request_;
    const uint64_t id_;
    const std::string targetId_;
    std::shared_ptr<TargetEvents> events_;
    std::shared_ptr<LinkImpl> link_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
    size_t queuedBytes_ = 0;
    State state_ = State::handshake;
    bool connected_ = false;
    bool finished_ = false;
};

void LinkImpl::send(std::string message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_)
        return;
    net::post(*ioc_, [client = client_, message = std::move(message)]() mutable {
        if (auto c = client.lock())
            c->queueWrite(std::move(message));
    });
}

// A plain HTTP connection: discovery requests, or the upgrade that turns it into a
// WsClient.
class HttpConnection final : public Connection, public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(Listener& listener, tcp::socket socket) : listener_(listener), stream_(std::move(socket)) {}

    void start() {
        // One deadline for the whole life of the connection until it upgrades.
        stream_.expires_after(kHttpConnectionTimeout);
        read();
    }
    void closeNow() override { close(); }
    void closeForTarget(const std::string&) override {}

private:
    void read() {
        parser_.emplace();
        parser_->body_limit(kHttpBodyLimit);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](ErrorCode ec, size_t) { self->onRead(ec); });
    }

    void onRead(ErrorCode ec) {
        if (ec) {
            if (ec == beast::error::timeout) {
                JSVM_INSPECTOR_LOG(
                    LOG_ERROR, "port %{public}u: closed a connection that did not upgrade within %{public}lld s",
                    static_cast<unsigned>(listener_.port()), static_cast<long long>(kHttpConnectionTimeout.count()));
            } else if (ec != http::error::end_of_stream && ec != net::error::eof &&
                       ec != net::error::operation_aborted && ec != net::error::connection_reset) {
                JSVM_INSPECTOR_LOG(LOG_ERROR, "port %{public}u: refused a request: %{public}s",
                                   static_cast<unsigned>(listener_.port()), ec.message().c_str());
            }
            close();
            return;
        }
        http::request<http::string_body> request = parser_->release();
        // Two Host headers could name two hosts: which one a proxy or a browser checked
        // is anyone's guess, so such a request is not answered at all.
        if (request.count(http::field::host) > 1) {
            refuse(request, http::status::bad_request, "Bad request: more than one Host header\n");
            return;
        }
        std::string host;
        auto hostField = request.find(http::field::host);
        if (hostField == request.end() ||
            !acceptableHost(std::string_view(hostField->value().data(), hostField->value().size()), &host)) {
            refuse(request, http::status::forbidden,
                   "Forbidden: the Host header must name a loopback address or localhost\n");
            return;
        }
        std::string_view target(request.target().data(), request.target().size());
        if (websocket::is_upgrade(request)) {
            std::string id(target.substr(target.empty() || target.front() != '/' ? 0 : 1));
            auto events = listener_.findTarget(id);
            if (!events) {
                refuse(request, http::status::not_found, "No such target\n");
                return;
            }
            // From here on the socket belongs to the WebSocket client, with deadlines of
            // its own.
            auto client = std::make_shared<WsClient>(listener_, std::move(stream_), std::move(id), std::move(events));
            listener_.track(client);
            listener_.untrack(this);
            client->start(std::move(request));
            return;
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            respond(request, http::status::method_not_allowed, "text/plain; charset=UTF-8", "Method not allowed\n",
                    request.keep_alive());
            return;
        }
        std::string_view path = target.substr(0, target.find('?'));
        if (path.size() > 1 && path.back() == '/')
            path.remove_suffix(1);
        if (path == "/json" || path == "/json/list") {
            respond(request, http::status::ok, "application/json; charset=UTF-8", listener_.listJson(host),
                    request.keep_alive());
        } else if (path == "/json/version") {
            respond(request, http::status::ok, "application/json; charset=UTF-8", listener_.versionJson(),
                    request.keep_alive());
        } else {
            respond(request, http::status::not_found, "text/plain; charset=UTF-8", "Not found\n", request.keep_alive());
        }
    }

    // Answers with the status, logs the refusal and closes the connection.
    void refuse(const http::request<http::string_body>& request, http::status status, const char* body) {
        const std::string method(request.method_string().data(), request.method_string().size());
        const std::string target(request.target().data(), std::min<size_t>(request.target().size(), 200));
        JSVM_INSPECTOR_LOG(LOG_ERROR, "port %{public}u: refused %{public}s %{public}s: %{public}d",
                           static_cast<unsigned>(listener_.port()), method.c_str(), target.c_str(),
                           static_cast<int>(status));
        respond(request, status, "text/plain; charset=UTF-8", body, false);
    }

    void respond(const http::request<http::string_body>& request, http::status status, const char* contentType,
                 std::string body, bool keepAlive) {
        auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
        response->set(http::field::server, "jsvm-inspector");
        response->set(http::field::content_type, contentType);
        response->set(http::field::cache_control, "no-cache");
        response->keep_alive(keepAlive);
        response->body() = std::move(body);
        response->prepare_payload();
        if (request.method() == http::verb::head)
            response->body().clear();
        http::async_write(stream_, *response, [self = shared_from_this(), response](ErrorCode ec, size_t) {
            if (ec || !response->keep_alive()) {
                self->close();
                return;
            }
            self->read();
        });
    }

    void close() {
        if (closed_)
            return;
        closed_ = true;
        ErrorCode ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
        listener_.untrack(this);
    }

    Listener& listener_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool closed_ = false;
};

bool Listener::listen(const std::vector<tcp::endpoint>& endpoints, std::string* error) {
    bool portInUse = false;
    std::string lastError;
    for (const auto& endpoint : endpoints) {
        auto acceptor = std::make_unique<tcp::acceptor>(ioc_);
        ErrorCode ec;
        acceptor->open(endpoint.protocol(), ec);
        if (!ec)
            acceptor->set_option(net::socket_base::reuse_address(true), ec);
        if (!ec && endpoint.address().is_v6())
            acceptor->set_option(net::ip::v6_only(true), ec);
        if (!ec)
            acceptor->bind(endpoint, ec);
        if (!ec)
            acceptor->listen(net::socket_base::max_listen_connections, ec);
        if (ec) {
            // An address family this machine lacks (::1 without IPv6) is skipped;
            // anything else, a port in use above all, fails the whole open.
            if (ec == net::error::address_family_not_supported || ec == boost::system::errc::address_not_available) {
                continue;
            }
            if (ec == net::error::address_in_use)
                portInUse = true;
            lastError = endpoint.address().to_string() + ": " + ec.message();
            acceptors_.clear();
            break;
        }
        acceptors_.push_back(std::move(acceptor));
    }
    if (acceptors_.empty()) {
        *error = portInUse ? "port " + std::to_string(port_) + " is in use (" + lastError + ")"
                           : "cannot listen on port " + std::to_string(port_) +
                                 (lastError.empty() ? std::string() : " (" + lastError + ")");
        return false;
    }
    return true;
}

void Listener::start() {
    for (auto& acceptor : acceptors_)
        accept(*acceptor);
    thread_ = std::thread([this] {
        // A handler that throws must not end the process; the loop goes on.
        for (;;) {
            try {
                ioc_.run();
                return;
            } catch (const std::exception&) {
            }
        }
    });
}

void Listener::accept(tcp::acceptor& acceptor) {
    acceptor.async_accept(ioc_, [this, &acceptor](ErrorCode ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !acceptor.is_open())
            return;
        if (!ec && connections_.size() >= kMaxConnections) {
            if (!refusing_) {
                refusing_ = true;
                JSVM_INSPECTOR_LOG(LOG_ERROR, "port %{public}u: %{public}zu connections open, closing new ones",
                                   static_cast<unsigned>(port_), connections_.size());
            }
            ErrorCode ignored;
            socket.close(ignored);
            accept(acceptor);
            return;
        }
        if (!ec) {
            auto connection = std::make_shared<HttpConnection>(*this, std::move(socket));
            track(connection);
            connection->start();
            accept(acceptor);
            return;
        }
        // Out of descriptors and the like: try again shortly rather than spin.
        JSVM_INSPECTOR_LOG(LOG_ERROR, "port %{public}u: accepting a connection failed: %{public}s",
                           static_cast<unsigned>(port_), ec.message().c_str());
        auto timer = std::make_shared<net::steady_timer>(ioc_, std::chrono::milliseconds(100));
        timer->async_wait([this, &acceptor, timer](ErrorCode waitEc) {
            if (!waitEc && acceptor.is_open())
                accept(acceptor);
        });
    });
}

void Listener::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_)
            return;
        stopped_ = true;
        for (auto& weak : links_) {
            if (auto link = weak.lock())
                link->close();
        }
        links_.clear();
    }
    if (!thread_.joinable())
        return;
    net::post(ioc_, [this] {
        for (auto& acceptor : acceptors_) {
            ErrorCode ignored;
            acceptor->close(ignored);
        }
        // closeNow() untracks, so walk a copy.
        std::vector<std::shared_ptr<Connection>> live;
        for (auto& [raw, weak] : connections_) {
            if (auto c = weak.lock())
                live.push_back(std::move(c));
        }
        for (auto& c : live)
            c->closeNow();
    });
    thread_.join();
}

std::shared_ptr<LinkImpl> Listener::makeLink(std::weak_ptr<WsClient> client) {
    auto link = std::make_shared<LinkImpl>(ioc_, std::move(client));
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) {
        link->close();
        return link;
    }
    links_.erase(std::remove_if(links_.begin(), links_.end(), [](const auto& w) { return w.expired(); }), links_.end());
    links_.push_back(link);
    return link;
}

std::string Listener::addTarget(TargetDescription description, std::shared_ptr<TargetEvents> events) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string id = randomTargetId();
    targets_.push_back(TargetEntry{id, std::move(description), std::move(events)});
    return id;
}

size_t Listener::removeTarget(const std::string& id) {
    size_t remaining;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [&](const auto& t) { return t.id == id; }),
                       targets_.end());
        remaining = targets_.size();
    }
    if (remaining > 0) {
        net::post(ioc_, [this, id] {
            std::vector<std::shared_ptr<Connection>> live;
            for (auto& [raw, weak] : connections_) {
                if (auto c = weak.lock())
                    live.push_back(std::move(c));
            }
            for (auto& c : live)
                c->closeForTarget(id);
        });
    }
    return remaining;
}

std::shared_ptr<TargetEvents> Listener::findTarget(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& t : targets_) {
        if (t.id == id)
            return t.events;
    }
    return nullptr;
}

std::string Listener::listJson(const std::string& host) {
    const std::string address = host + ":" + std::to_string(port_);
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out = "[";
    bool first = true;
    for (const auto& t : targets_) {
        const std::string ws = address + "/" + t.id;
        out += first ? " {\n" : ", {\n";
        first = false;
        out += "  \"description\": ";
        appendJsonString(out, t.description.description);
        out += ",\n  \"devtoolsFrontendUrl\": ";
        appendJsonString(out, "devtools://devtools/bundled/js_app.html?experiments=true&v8only=true&ws=" + ws);
        out += ",\n  \"devtoolsFrontendUrlCompat\": ";
        appendJsonString(out, "devtools://devtools/bundled/inspector.html?experiments=true&v8only=true&ws=" + ws);
        out += ",\n  \"id\": ";
        appendJsonString(out, t.id);
        out += ",\n  \"title\": ";
        appendJsonString(out, t.description.title);
        out += ",\n  \"type\": \"node\",\n  \"url\": ";
        appendJsonString(out, t.description.url);
        out += ",\n  \"webSocketDebuggerUrl\": ";
        appendJsonString(out, "ws://" + ws);
        out += "\n}";
    }
    out += first ? "]\n" : " ]\n";
    return out;
}

std::string Listener::versionJson() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every target of a port runs on the same engine; the first one speaks for all.
    std::string browser = targets_.empty() ? std::string("JSVM") : targets_.front().description.browser;
    std::string v8 = targets_.empty() ? std::string() : targets_.front().description.v8Version;
    std::string out = "{\n  \"Browser\": ";
    appendJsonString(out, browser);
    out += ",\n  \"Protocol-Version\": \"1.1\",\n  \"V8-Version\": ";
    appendJsonString(out, v8);
    out += "\n}\n";
    return out;
}

namespace {

// Listeners by port, shared by every target opened on that port. The lock is held
// across a listener's start and stop, so a port is never bound twice at once.
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
std::map<uint16_t, std::shared_ptr<Listener>>& registry() {
    static auto* listeners = new std::map<uint16_t, std::shared_ptr<Listener>>();
    return *listeners;
}

}  // namespace

Target::Target(std::shared_ptr<Listener> listener, std::string id)
    : listener_(std::move(listener)), id_(std::move(id)) {}

std::unique_ptr<Target> Target::open(const std::string& host, uint16_t port, TargetDescription description,
                                     std::shared_ptr<TargetEvents> events, std::string* error) {
    try {
        std::vector<tcp::endpoint> endpoints;
        {
            net::io_context resolverContext;
            tcp::resolver resolver(resolverContext);
            ErrorCode ec;
            auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
            if (ec) {
                *error = "cannot resolve " + host + ": " + ec.message();
                return nullptr;
            }
            for (const auto& entry : results) {
                tcp::endpoint endpoint = entry.endpoint();
                if (!endpoint.address().is_loopback()) {
                    *error = host + " names " + endpoint.address().to_string() + ", not a loopback address";
                    return nullptr;
                }
                if (std::find(endpoints.begin(), endpoints.end(), endpoint) == endpoints.end()) {
                    endpoints.push_back(endpoint);
                }
            }
            if (endpoints.empty()) {
                *error = "cannot resolve " + host;
                return nullptr;
            }
        }

        std::lock_guard<std::mutex> lock(registryMutex());
        auto& listeners = registry();
        auto found = listeners.find(port);
        std::shared_ptr<Listener> listener;
        if (found != listeners.end()) {
            listener = found->second;
        } else {
            listener = std::make_shared<Listener>(port);
            if (!listener->listen(endpoints, error))
                return nullptr;
            listener->start();
            listeners.emplace(port, listener);
        }
        std::string id = listener->addTarget(std::move(description), std::move(events));
        return std::unique_ptr<Target>(new Target(std::move(listener), std::move(id)));
    } catch (const std::exception& e) {
        *error = e.what();
        return nullptr;
    }
}

Target::~Target() {
    std::lock_guard<std::mutex> lock(registryMutex());
    if (listener_->removeTarget(id_) == 0) {
        registry().erase(listener_->port());
        listener_->stop();
    }
}

}  // namespace jsvm::inspector
