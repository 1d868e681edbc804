#include "base/curl_easy.hpp"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <vector>

namespace vexil {

namespace {

curl_socket_t open_cloexec_socket_cb(void*, curlsocktype, curl_sockaddr* address) noexcept {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

void open_cloexec_sockets(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_cloexec_socket_cb);
}

// The process's sockets that a child would inherit (standard streams aside).
std::vector<int> inheritable_sockets() {
    std::vector<int> out;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return out;
    while (const dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        struct stat st {};
        if (fd > 2 && fd != ::dirfd(dir) && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0 &&
            ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode))
            out.push_back(fd);
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

struct CurlMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

// libcurl opens a multi handle's wake-up socket pair without close-on-exec and has no setting
// for it, so the pair is told apart as the inheritable sockets that the handle added.
CurlMulti new_curl_multi() {
    const std::vector<int> before = inheritable_sockets();
    CurlMulti multi(curl_multi_init());
    if (!multi) return multi;
    for (const int fd : inheritable_sockets())
        if (!std::binary_search(before.begin(), before.end(), fd))
            ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    return multi;
}

// Made on the thread's first loan (and again after a failed attempt); cleaned up when it ends,
// the easy handle first.
struct ThreadClient {
    CurlMulti multi;
    CurlEasy easy;
};
thread_local ThreadClient thread_client;

} // namespace

CurlEasy new_curl_easy() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CurlEasy easy(curl_easy_init());
    if (easy) open_cloexec_sockets(easy.get());
    return easy;
}

ThreadCurlEasy::ThreadCurlEasy() {
    ThreadClient& client = thread_client;
    if (!client.easy) client.easy = new_curl_easy();
    if (!client.multi && client.easy) client.multi = new_curl_multi();
    if (!client.multi) return;
    multi_ = client.multi.get();
    easy_ = client.easy.get();
}

ThreadCurlEasy::~ThreadCurlEasy() {
    if (easy_ == nullptr) return;
    curl_easy_reset(easy_);
    open_cloexec_sockets(easy_);
}

CURLcode ThreadCurlEasy::perform() {
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    for (bool done = false; !done;) {
        int running = 0;
        if (curl_multi_perform(multi_, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (const CURLMsg* m = curl_multi_info_read(multi_, &left))
            if (m->msg == CURLMSG_DONE) {
                result = m->data.result;
                done = true;
            }
        // The handle's own time limit ends a silent exchange; the second is only a ceiling on
        // each wait.
        if (!done && curl_multi_poll(multi_, nullptr, 0, 1000, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(multi_, easy_);
    return result;
}

} // namespace vexil
