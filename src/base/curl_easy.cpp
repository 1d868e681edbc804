/*
 * Makes libcurl handles; call_once lets one thread run the global set-up while others arriving
 * meanwhile wait for it.
 */
#include "base/curl_easy.hpp"

#include <mutex>
#include <sys/socket.h>

namespace vexil {

namespace {

curl_socket_t open_cloexec_socket_cb(void*, curlsocktype, curl_sockaddr* address) noexcept {
    // The flag is set as the socket is made; a separate fcntl would leave a gap for a fork and
    // exec.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

void open_cloexec_sockets(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_cloexec_socket_cb);
}

} // namespace

CurlEasy new_curl_easy() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CurlEasy easy(curl_easy_init());
    if (easy) open_cloexec_sockets(easy.get());
    return easy;
}

} // namespace vexil
