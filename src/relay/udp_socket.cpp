/*
 * Makes a bound UDP socket for a thread that waits on it with epoll, and reads back a socket's
 * address, which tells the port when the system chose it; a bind_udp() that fails leaves no
 * descriptor open.
 */
#include "relay/udp_socket.hpp"

#include "base/sys_error.hpp"

#include <sys/socket.h>

namespace vexil::relay {

Result<UniqueFd> bind_udp(const asio::ip::udp::endpoint& local, bool reuse_port) {
    UniqueFd fd(::socket(local.protocol().family(), SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return error(last_sys_error_text());
    int one = 1;
    // Has to come before bind(), which decides whether the port may be shared.
    if (reuse_port && ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) < 0)
        return error(last_sys_error_text());
    if (::bind(fd.get(), static_cast<const sockaddr*>(local.data()),
               static_cast<socklen_t>(local.size())) < 0)
        return error(last_sys_error_text());
    return fd;
}

Result<asio::ip::udp::endpoint> local_endpoint(int fd) {
    asio::ip::udp::endpoint local;
    socklen_t length = static_cast<socklen_t>(local.capacity());
    if (::getsockname(fd, static_cast<sockaddr*>(local.data()), &length) < 0)
        return error(last_sys_error_text());
    local.resize(length);
    return local;
}

} // namespace vexil::relay
