/*
 * Wraps POSIX TCP sockets in a stream and a listener that each own one descriptor. close_fd closes
 * it and sets it to -1, so close() followed by the destructor closes it only once. bind parses
 * IPv4 text, makes a close-on-exec socket, then binds and listens. On a non-blocking listener,
 * accept returns an empty optional when nothing waits. receive, send_all and accept retry on
 * EINTR, and other failures carry errno.
 */
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/os_error.hpp"
#include "platform/socket.hpp"

namespace platform {
namespace {

std::optional<SocketError> set_fd_nonblocking(int fd, bool on) {
    // The current flags are read first so that only O_NONBLOCK changes and the other status flags
    // stay as they are.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return SocketError{errno};
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(fd, F_SETFL, flags) < 0) return SocketError{errno};
    return std::nullopt;
}

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        // Setting -1 makes a second call, and the destructor after close() or a move, do nothing.
        fd = -1;
    }
}

}  // namespace

std::string SocketError::text() const { return os_error_text(code); }

// ---- stream ----

TcpStream& TcpStream::operator=(TcpStream&& o) noexcept {
    if (this != &o) {
        close_fd(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

TcpStream::~TcpStream() { close_fd(fd_); }
void TcpStream::close() { close_fd(fd_); }

std::optional<SocketError> TcpStream::set_nonblocking(bool on) { return set_fd_nonblocking(fd_, on); }

std::optional<SocketError> TcpStream::set_receive_timeout_ms(unsigned ms) {
    timeval tv{};
    // The milliseconds are split into a timeval: 2500 becomes 2 s and 500000 µs. A value of 0
    // gives a zero timeval, which removes any timeout.
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0) return SocketError{errno};
    return std::nullopt;
}

std::variant<std::size_t, SocketError> TcpStream::receive(void* buf, std::size_t len) {
    for (;;) {
        // When a receive timeout expires, recv fails and that errno comes back as a SocketError.
        const ssize_t n = ::recv(fd_, buf, len, 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return SocketError{errno};
    }
}

std::optional<SocketError> TcpStream::send_all(std::string_view bytes) {
    std::size_t sent = 0;
    // An empty input sends nothing and succeeds. After a failure, part of the bytes may already
    // have gone out.
    while (sent < bytes.size()) {
        // No SIGPIPE when the peer has gone: that is an ordinary error here.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return SocketError{errno};
        }
        sent += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

// ---- listener ----

std::variant<TcpListener, SocketError> TcpListener::bind(std::string_view ipv4, std::uint16_t port, int backlog) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    const std::string host(ipv4);
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return SocketError{EINVAL};

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return SocketError{errno};
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, backlog) < 0) {
        // errno is saved before close, because close may change it.
        const int e = errno;
        ::close(fd);
        return SocketError{e};
    }
    // The constructor is private, so bind is the only way to get a listener.
    return TcpListener(fd);
}

TcpListener& TcpListener::operator=(TcpListener&& o) noexcept {
    if (this != &o) {
        close_fd(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

TcpListener::~TcpListener() { close_fd(fd_); }
void TcpListener::close() { close_fd(fd_); }

std::variant<std::uint16_t, SocketError> TcpListener::local_port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // getsockname gives the port actually bound, which is the system's choice after binding port
    // 0. It is converted from network byte order.
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) < 0) return SocketError{errno};
    return static_cast<std::uint16_t>(ntohs(addr.sin_port));
}

std::optional<SocketError> TcpListener::set_nonblocking(bool on) { return set_fd_nonblocking(fd_, on); }

std::variant<std::optional<TcpStream>, SocketError> TcpListener::accept() {
    for (;;) {
        // Accepted sockets start blocking on Linux whatever the listener's mode.
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) return std::optional<TcpStream>(TcpStream(c));
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<TcpStream>();
        return SocketError{errno};
    }
}

}  // namespace platform
