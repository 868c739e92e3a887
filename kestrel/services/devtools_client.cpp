/*
 * Talks to a devtools endpoint over plain sockets, with just enough HTTP and WebSocket to list its
 * targets and exchange text messages with one of them. listTargetIds makes one HTTP request and
 * picks the ids out of the reply; such an id goes to Session::open, which upgrades a new
 * connection, after which send and receive carry messages. Sockets are non-blocking, and each wait
 * goes through waitFor against a deadline. A session keeps its socket in fd, -1 when there is
 * none, and bytes read too early in pending.
 */
#include "services/devtools_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "common/log.h"

namespace kestrel::devtools {

namespace {

// Protocol messages of the endpoint are small; anything larger is not read.
constexpr uint64_t kMaxMessageBytes = uint64_t{16} * 1024 * 1024;
// Checked before each read, so a head can pass it by up to one buffer of 4096 bytes. listTargetIds
// allows 16 times as much for a body, 1 MiB.
constexpr size_t kMaxResponseHeadBytes = size_t{64} * 1024;

// Time left for poll, in whole milliseconds. A passed deadline gives 0, which makes poll check
// once without blocking; a negative value would make it wait forever. The cap at 60000 also keeps
// the cast to int in range.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left > 60000 ? 60000 : left);
}

// True also when poll reports an error or hang-up instead of the requested event; the socket call
// that follows then finds the failure. A signal restarts the wait with the time that is left, not
// the full time.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// A non-blocking TCP connection to host:port, or -1.
int connectTo(const char* host, uint16_t port, Clock::time_point deadline) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Takes a dotted IPv4 address only; a host name fails here, as nothing is resolved.
    if (::inet_pton(AF_INET, host, &address.sin_addr) != 1) {
        return -1;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = 0;
        socklen_t length = sizeof error;
        // A non-blocking connect normally reports EINPROGRESS. The socket turns writable when the
        // attempt ends, whether it succeeded or not, so SO_ERROR has to tell which.
        if (errno != EINPROGRESS || !waitFor(fd, POLLOUT, deadline) ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

bool writeAll(int fd, const std::string& bytes, Clock::time_point deadline) {
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, so done marks where the next call goes on.
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
        // SIGPIPE that would end the process.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!waitFor(fd, POLLOUT, deadline)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

// Reads until the end of an HTTP response head; what follows it stays in *rest.
bool readResponseHead(int fd, Clock::time_point deadline, std::string* head, std::string* rest) {
    std::string data;
    char buffer[4096];
    for (;;) {
        size_t end = data.find("\r\n\r\n");
        if (end != std::string::npos) {
            *head = data.substr(0, end);
            *rest = data.substr(end + 4);
            return true;
        }
        // Both outputs stay untouched on failure, which open relies on: an empty head there means
        // no full reply came.
        if (data.size() > kMaxResponseHeadBytes || !waitFor(fd, POLLIN, deadline)) {
            return false;
        }
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            return false;
        }
        if (n > 0) {
            data.append(buffer, static_cast<size_t>(n));
        }
    }
}

// Each 3 bytes become 4 characters, with '=' for missing input. The single byte 0x4D gives chunk
// 0x4D0000, indexes 19 and 16, so "TQ==". The 16-byte key in open gives 24 characters.
std::string base64(const uint8_t* bytes, size_t size) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < size; i += 3) {
        uint32_t chunk = static_cast<uint32_t>(bytes[i]) << 16;
        if (i + 1 < size)
            chunk |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < size)
            chunk |= bytes[i + 2];
        out += kAlphabet[(chunk >> 18) & 63];
        out += kAlphabet[(chunk >> 12) & 63];
        out += i + 1 < size ? kAlphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < size ? kAlphabet[chunk & 63] : '=';
    }
    return out;
}

std::string hostHeader(const char* host, uint16_t port) {
    return std::string(host) + ":" + std::to_string(port);
}

}  // namespace

// An empty result can mean no targets, a failed connection or a status other than 200; callers
// cannot tell these apart.
std::vector<std::string> listTargetIds(const char* host, uint16_t port, Clock::time_point deadline) {
    std::vector<std::string> ids;
    int fd = connectTo(host, port, deadline);
    if (fd < 0) {
        return ids;
    }
    std::string request =
        "GET /json/list HTTP/1.1\r\nHost: " + hostHeader(host, port) + "\r\nConnection: close\r\n\r\n";
    std::string head;
    std::string body;
    if (writeAll(fd, request, deadline) && readResponseHead(fd, deadline, &head, &body) &&
        head.compare(0, 12, "HTTP/1.1 200") == 0) {
        char buffer[4096];
        // The request asks for "Connection: close", so the end of the body is the peer closing,
        // not a length header. If the deadline or the size limit comes first, the ids received so
        // far are still collected.
        while (body.size() < kMaxResponseHeadBytes * 16 && waitFor(fd, POLLIN, deadline)) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                break;
            }
            if (n > 0) {
                body.append(buffer, static_cast<size_t>(n));
            }
        }
        // Each target object carries "id": "<id>"; ids hold no quotes or escapes.
        static const std::string kKey = "\"id\"";
        // The quotes in the key keep longer names ending in "id" from matching. A match not
        // followed by a colon and a quoted string is passed over, and an id cut off at the end of
        // the body stops the search.
        for (size_t at = body.find(kKey); at != std::string::npos; at = body.find(kKey, at + 1)) {
            size_t start = body.find_first_not_of(" \t\r\n", at + kKey.size());
            if (start == std::string::npos || body[start] != ':') {
                continue;
            }
            start = body.find_first_not_of(" \t\r\n", start + 1);
            if (start == std::string::npos || body[start] != '"') {
                continue;
            }
            size_t end = body.find('"', start + 1);
            if (end == std::string::npos) {
                break;
            }
            ids.push_back(body.substr(start + 1, end - start - 1));
        }
    }
    ::close(fd);
    return ids;
}

Session::~Session() {
    if (fd >= 0) {
        ::close(fd);
    }
}

// Bytes that arrive together with the 101 reply are already WebSocket frames; readResponseHead
// leaves them in pending, where readExactly takes them first.
bool Session::open(const char* host, uint16_t port, const std::string& targetId, Clock::time_point deadline) {
    fd = connectTo(host, port, deadline);
    if (fd < 0) {
        KESTREL_LOG("devtools client: cannot connect to %{public}s:%{public}d", host, static_cast<int>(port));
        return false;
    }
    std::random_device random;
    uint8_t key[16];
    for (auto& byte : key) {
        byte = static_cast<uint8_t>(random());
    }
    std::string request =
        "GET /" + targetId + " HTTP/1.1\r\nHost: " + hostHeader(host, port) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + base64(key, sizeof key) +
        "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::string head;
    if (!writeAll(fd, request, deadline) || !readResponseHead(fd, deadline, &head, &pending) ||
        head.compare(0, 12, "HTTP/1.1 101") != 0) {
        KESTREL_LOG("devtools client: the endpoint refused a session: %{public}s",
                    head.empty() ? "connection closed" : head.substr(0, 40).c_str());
        ::close(fd);
        // Marks the session as closed, so that send and receive refuse to work and the destructor
        // does not close the same descriptor again.
        fd = -1;
        return false;
    }
    return true;
}

// Text above 65535 bytes is refused before anything is written. Otherwise the call may take up to
// a second, its own limit rather than the caller's.
bool Session::send(const std::string& text) {
    if (fd < 0) {
        return false;
    }
    // One final text frame, masked as every client frame must be.
    std::string frame;
    // 0x81 is the final-frame bit 0x80 plus opcode 1, text.
    frame += static_cast<char>(0x81);
    if (text.size() < 126) {
        frame += static_cast<char>(0x80 | text.size());
    } else if (text.size() <= 0xFFFF) {
        // 126 announces a 16-bit length, high byte first: 300 bytes of text give 0xFE, 0x01, 0x2C.
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>((text.size() >> 8) & 0xFF);
        frame += static_cast<char>(text.size() & 0xFF);
    } else {
        return false;
    }
    std::random_device random;
    uint8_t mask[4];
    for (auto& byte : mask) {
        byte = static_cast<uint8_t>(random());
        frame += static_cast<char>(byte);
    }
    for (size_t i = 0; i < text.size(); ++i) {
        frame += static_cast<char>(static_cast<uint8_t>(text[i]) ^ mask[i % 4]);
    }
    return writeAll(fd, frame, Clock::now() + std::chrono::seconds(1));
}

// Fills out completely or returns false. *closed is set only when the peer closed or recv failed;
// at a deadline it keeps its value, so the caller can tell a quiet connection from a lost one.
bool Session::readExactly(uint8_t* out, size_t size, Clock::time_point deadline, bool* closed) {
    size_t done = 0;
    size_t fromPending = size < pending.size() ? size : pending.size();
    std::memcpy(out, pending.data(), fromPending);
    pending.erase(0, fromPending);
    done = fromPending;
    while (done < size) {
        if (!waitFor(fd, POLLIN, deadline)) {
            return false;
        }
        ssize_t n = ::recv(fd, out + done, size - done, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            *closed = true;
            return false;
        }
        if (n > 0) {
            done += static_cast<size_t>(n);
        }
    }
    return true;
}

// Returns one whole message, joining its fragments: "ab" without the final bit and then "cd" with
// it give "abcd". *text is written only on success.
bool Session::receive(std::string* text, bool* closed, Clock::time_point deadline) {
    *closed = false;
    if (fd < 0) {
        *closed = true;
        return false;
    }
    std::string message;
    for (;;) {
        uint8_t header[2];
        if (!readExactly(header, 2, deadline, closed)) {
            return false;
        }
        const bool final = (header[0] & 0x80) != 0;
        const int opcode = header[0] & 0x0F;
        uint64_t length = header[1] & 0x7F;
        if (length >= 126) {
            uint8_t extended[8];
            // Length 126 means 2 more bytes follow, 127 means 8, high byte first; 0x01, 0x2C
            // becomes 1 * 256 + 44 = 300.
            const size_t bytes = length == 126 ? 2 : 8;
            if (!readExactly(extended, bytes, deadline, closed)) {
                return false;
            }
            length = 0;
            for (size_t i = 0; i < bytes; ++i) {
                length = (length << 8) | extended[i];
            }
        }
        // An unmasked frame keeps this zero mask, and XOR with zero leaves its payload as it is.
        uint8_t mask[4] = {0, 0, 0, 0};
        if ((header[1] & 0x80) != 0 && !readExactly(mask, 4, deadline, closed)) {
            return false;
        }
        // Testing length alone first keeps the sum from wrapping around for a huge 64-bit length.
        // The payload stays unread, so the next frame could not be found and the session counts as
        // closed.
        if (length > kMaxMessageBytes || message.size() + length > kMaxMessageBytes) {
            *closed = true;
            return false;
        }
        std::string payload(static_cast<size_t>(length), '\0');
        if (length > 0 && !readExactly(reinterpret_cast<uint8_t*>(&payload[0]), payload.size(), deadline, closed)) {
            return false;
        }
        for (size_t i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<char>(static_cast<uint8_t>(payload[i]) ^ mask[i % 4]);
        }
        if (opcode == 0x8) {
            *closed = true;
            return false;
        }
        // Control frames may come between the fragments of a message, so they must not be added to
        // it. Their payload has been read by now, which leaves the stream at the next frame
        // header.
        if (opcode == 0x9 || opcode == 0xA) {
            continue;  // pings are answered by the deadline anyway: the session is short
        }
        message += payload;
        if (final) {
            *text = std::move(message);
            return true;
        }
    }
}

}  // namespace kestrel::devtools
