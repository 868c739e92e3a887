/*
 * Plays a debugger's front end against a server on the loopback interface, with plain HTTP
 * requests, port checks and a WebSocket client that exchanges JSON messages. The one-shot helpers
 * use an io_context and socket of their own and report failure through the return value.
 * DevToolsClient runs its io_context on the calling thread, only while a call waits; incoming
 * messages go to one queue, from which response and notification take theirs in any order. connect
 * must succeed before messages can flow, and disconnect finishes the pending read before the
 * stream is destroyed.
 */
#include "debugger_front_end.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <deque>
#include <sstream>

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using ErrorCode = boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Malformed text makes read_json throw. When a read handler is the caller, the exception comes out
// of whichever call is running the io_context.
Json parseJson(const std::string& text) {
    Json tree;
    std::istringstream in(text);
    boost::property_tree::read_json(in, tree);
    return tree;
}

namespace {
tcp::endpoint loopback(uint16_t port) {
    return tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port);
}
}  // namespace

// An error at any step returns the reply as constructed. An empty hostHeader sends no Host field
// at all, which lets a test see how the server treats its absence.
HttpReply httpGet(uint16_t port, const std::string& target, const std::string& hostHeader) {
    HttpReply reply;
    net::io_context ioc;
    tcp::socket socket(ioc);
    ErrorCode ec;
    socket.connect(loopback(port), ec);
    if (ec)
        return reply;
    http::request<http::empty_body> request(http::verb::get, target, 11);
    if (!hostHeader.empty())
        request.set(http::field::host, hostHeader);
    // Asks the server to close after replying, so that a body without a stated length still has an
    // end.
    request.keep_alive(false);
    http::write(socket, request, ec);
    if (ec)
        return reply;
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response, ec);
    if (ec)
        return reply;
    reply.status = static_cast<int>(response.result_int());
    reply.body = response.body();
    return reply;
}

namespace {

// The status a server answers a WebSocket upgrade request with. Beast's handshake
// keeps the response of a declined upgrade to itself, so this asks again by hand.
int upgradeStatus(uint16_t port, const std::string& target, const std::string& hostHeader) {
    net::io_context ioc;
    tcp::socket socket(ioc);
    ErrorCode ec;
    socket.connect(loopback(port), ec);
    if (ec)
        return 0;
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, hostHeader);
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::upgrade, "websocket");
    // A fixed key will do, because the accept value computed from it is not checked here.
    request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    request.set(http::field::sec_websocket_version, "13");
    http::write(socket, request, ec);
    if (ec)
        return 0;
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    http::read_header(socket, buffer, parser, ec);
    return ec ? 0 : static_cast<int>(parser.get().result_int());
}

}  // namespace

bool portAccepts(uint16_t port) {
    net::io_context ioc;
    tcp::socket socket(ioc);
    ErrorCode ec;
    socket.connect(loopback(port), ec);
    return !ec;
}

struct PortBlocker::Impl {
    net::io_context ioc;
    // Port 0 lets the system pick a free port. The constructor binds and listens, so the port
    // stays taken until the blocker is destroyed, though nothing here accepts a connection.
    tcp::acceptor acceptor{ioc, loopback(0)};
};

PortBlocker::PortBlocker() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
PortBlocker::~PortBlocker() = default;
uint16_t PortBlocker::port() const {
    return impl_->acceptor.local_endpoint().port();
}

// Single-threaded: the test thread runs the io_context while it waits, and one read
// stays pending across waits.
struct DevToolsClient::Impl {
    // Declared first so that it is destroyed last, after the stream built on it.
    net::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
    beast::flat_buffer buffer;
    std::deque<Json> messages;
    // True while an async_read is outstanding. A Beast stream allows one read at a time, so pump
    // starts another only when this is false.
    bool reading = false;
    bool open = false;
    int lastId = 0;

    void startRead() {
        reading = true;
        ws.async_read(buffer, [this](ErrorCode ec, size_t) {
            reading = false;
            if (ec) {
                open = false;
                return;
            }
            messages.push_back(parseJson(beast::buffers_to_string(buffer.data())));
            // Without this the next message would be appended to the text of this one.
            buffer.consume(buffer.size());
        });
    }

    // Runs the io_context until a message more than `had` is queued or the deadline.
    bool pump(size_t had, Clock::time_point deadline) {
        while (messages.size() <= had && open) {
            if (!reading)
                startRead();
            // An io_context that has run out of work stays stopped, and running it again would
            // return at once without this.
            ioc.restart();
            // A result of 0 can mean that time is up or that no work was left, so the clock
            // decides. A handler that did run may not have queued a message, hence the loop.
            if (ioc.run_one_until(deadline) == 0 && Clock::now() >= deadline)
                return false;
        }
        return messages.size() > had;
    }

    // Takes the first message that matches, reading more until the deadline; messages
    // read meanwhile stay for later calls.
    template <typename Matches>
    std::optional<Json> take(Matches matches, std::chrono::milliseconds timeout) {
        // One deadline for the whole call, so a stream of unrelated messages cannot prolong the
        // wait.
        const auto deadline = Clock::now() + timeout;
        size_t seen = 0;
        for (;;) {
            for (auto it = messages.begin() + static_cast<long>(seen); it != messages.end(); ++it) {
                if (matches(*it)) {
                    Json found = *it;
                    messages.erase(it);
                    return found;
                }
            }
            // Messages already rejected are not tested again: with three queued and no match, seen
            // is 3, and the search resumes at index 3 when a fourth arrives.
            seen = messages.size();
            if (!pump(seen, deadline))
                return std::nullopt;
        }
    }
};

DevToolsClient::DevToolsClient() : impl_(std::make_unique<Impl>()) {}

DevToolsClient::~DevToolsClient() {
    // The pending read's handler points into Impl, so it has to run before impl_ is destroyed.
    disconnect();
}

// On failure refusedStatus, if given, receives 0 when the connection fails, or else the status of
// a second, hand-written upgrade request. It is left alone on success.
bool DevToolsClient::connect(uint16_t port, const std::string& path, const std::string& hostHeader,
                             int* refusedStatus) {
    ErrorCode ec;
    beast::get_lowest_layer(impl_->ws).socket().connect(loopback(port), ec);
    if (ec) {
        if (refusedStatus != nullptr)
            *refusedStatus = 0;
        return false;
    }
    impl_->ws.handshake(hostHeader, path, ec);
    if (ec) {
        if (refusedStatus != nullptr)
            *refusedStatus = upgradeStatus(port, path, hostHeader);
        return false;
    }
    impl_->open = true;
    return true;
}

int DevToolsClient::send(const std::string& method, const std::string& params) {
    const int id = ++impl_->lastId;
    // params goes in as it stands and must already be JSON: a first call with "Runtime.enable" and
    // "{}" sends {"id":1,"method":"Runtime.enable","params":{}}. The text is shared because
    // async_write only borrows its buffer, and the handler's copy keeps it alive until the write
    // ends.
    auto text = std::make_shared<std::string>("{\"id\":" + std::to_string(id) + ",\"method\":\"" + method +
                                              "\",\"params\":" + params + "}");
    bool done = false;
    impl_->ws.text(true);
    impl_->ws.async_write(net::buffer(*text), [&done, text](ErrorCode, size_t) { done = true; });
    const auto deadline = Clock::now() + kDeadline;
    while (!done && Clock::now() < deadline) {
        impl_->ioc.restart();
        // This may also complete the pending read; its message is queued for a later call.
        impl_->ioc.run_one_until(deadline);
    }
    return id;
}

std::optional<Json> DevToolsClient::response(int id, std::chrono::milliseconds timeout) {
    // Messages without an id count as -1, which cannot match an id from send, as those start at 1.
    return impl_->take([id](const Json& message) { return message.get<int>("id", -1) == id; }, timeout);
}

std::optional<Json> DevToolsClient::notification(const std::string& method, std::chrono::milliseconds timeout) {
    return impl_->take([&method](const Json& message) { return message.get<std::string>("method", "") == method; },
                       timeout);
}

bool DevToolsClient::waitClosed(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Passing the current queue size makes pump return on each new message; these stay queued, and
    // the loop goes on until the read fails.
    while (impl_->open && Clock::now() < deadline)
        impl_->pump(impl_->messages.size(), deadline);
    return !impl_->open;
}

void DevToolsClient::disconnectMidFrame() {
    // A masked text frame of 100 bytes (client frames are masked), cut after 10.
    const unsigned char head[] = {0x81, 0x80 | 100, 1, 2, 3, 4, 'R', 'u', 'n', 't', 'i', 'm', 'e', '.', 'e', 'v'};
    ErrorCode ignored;
    // Writes to the socket beneath the WebSocket layer, which would otherwise frame the bytes
    // itself. The server gets 2 bytes of header, 4 of mask and 10 of the 100 announced.
    net::write(beast::get_lowest_layer(impl_->ws).socket(), net::buffer(head), ignored);
    disconnect();
}

// Drops the connection without a WebSocket closing handshake. Errors are ignored, so the
// destructor can call this again after an earlier disconnect.
void DevToolsClient::disconnect() {
    ErrorCode ignored;
    auto& socket = beast::get_lowest_layer(impl_->ws).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    impl_->open = false;
    // Lets the pending read finish with its error before the stream goes away.
    impl_->ioc.restart();
    impl_->ioc.poll();
}
