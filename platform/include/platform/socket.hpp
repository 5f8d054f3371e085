// A small TCP layer over the system's sockets (POSIX here). Errors carry the
// system's error number; os_error_text() turns it into the shown text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace platform {

struct SocketError {
    int code = 0;
    std::string text() const;
};

class TcpStream {
public:
    explicit TcpStream(int fd) : fd_(fd) {}
    TcpStream(TcpStream&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    TcpStream& operator=(TcpStream&& o) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;
    ~TcpStream();

    std::optional<SocketError> set_nonblocking(bool on);
    std::optional<SocketError> set_receive_timeout_ms(unsigned ms);
    // One receive; the number of bytes, 0 at end of stream.
    std::variant<std::size_t, SocketError> receive(void* buf, std::size_t len);
    // Sends every byte, repeating partial sends; stops at the first failure.
    std::optional<SocketError> send_all(std::string_view bytes);
    void close();
    int fd() const { return fd_; }

private:
    int fd_;
};

class TcpListener {
public:
    // Binds the IPv4 address and port (0: the system picks) and listens.
    // No address-reuse option is set.
    static std::variant<TcpListener, SocketError> bind(std::string_view ipv4, std::uint16_t port, int backlog);

    TcpListener(TcpListener&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    TcpListener& operator=(TcpListener&& o) noexcept;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;
    ~TcpListener();

    std::variant<std::uint16_t, SocketError> local_port() const;
    std::optional<SocketError> set_nonblocking(bool on);
    // A pending connection, none when nothing waits, or the error.
    std::variant<std::optional<TcpStream>, SocketError> accept();
    void close();

private:
    explicit TcpListener(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace platform
