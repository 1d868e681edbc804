// libcurl's sockets opened close-on-exec, so that a child the program starts meanwhile (the
// desk host among them) inherits none of them. Only the libcurl adapters include this.
#pragma once

#include <curl/curl.h>

#include <sys/socket.h>

namespace vexil::deskhost {

inline curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address) noexcept {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Makes every socket of this handle close-on-exec.
inline void use_cloexec_sockets(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_cloexec_socket);
}

} // namespace vexil::deskhost
