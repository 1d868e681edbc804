#include "relay/udp_socket.hpp"

#include "base/sys_error.hpp"

#include <sys/socket.h>
#include <unistd.h>

namespace vexil::relay {

Result<asio::ip::udp::socket> bind_udp(const asio::any_io_executor& executor,
                                       const asio::ip::udp::endpoint& local) {
    int fd = ::socket(local.protocol().family(), SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return error(last_sys_error_text());
    if (::bind(fd, static_cast<const sockaddr*>(local.data()),
               static_cast<socklen_t>(local.size())) < 0) {
        std::string text = last_sys_error_text();
        ::close(fd);
        return error(text);
    }
    asio::ip::udp::socket socket(executor);
    std::error_code ec;
    socket.assign(local.protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        return error(sys_error_text(ec.value()));
    }
    return socket;
}

} // namespace vexil::relay
