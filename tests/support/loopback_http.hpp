// A small HTTP/1.1 server on 127.0.0.1 for tests: it answers GET requests by path from a table
// the test fills, one connection at a time, and remembers each request's head. An answer may
// leave out Content-Length, in which case closing the connection ends the body. Thread-safe.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vexil::testing {

// Binds a loopback port that the kernel picks and runs serve() on a thread of its own, which
// accepts, answers and closes one connection after another until the destructor sets stop_. A test
// calls set() before the request it concerns and reads requests() afterwards; both share their
// tables with the server thread under mutex_. The request's method is not looked at, and a path
// without an entry gets a 404.
class LoopbackHttpServer {
public:
    struct Answer {
        int status = 200;
        std::string body;
        bool content_length = true;
        // Header lines of the answer, each ending in "\r\n".
        std::string headers = {};
        // Sent before the answer: interim (1xx) answers.
        std::string interim = {};
    };

    LoopbackHttpServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero from the initialiser, so bind() takes a free one and getsockname()
        // reads back which.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackHttpServer() {
        stop_ = true;
        // The thread polls listener_ until it ends, so the descriptor is closed only after the
        // join.
        thread_.join();
        ::close(listener_);
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    void set(const std::string& path, Answer answer) {
        std::lock_guard lock(mutex_);
        answers_[path] = std::move(answer);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The head of every request so far, in order.
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // The wait is cut to 20 ms so that stop_ is seen soon even when no client connects.
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            answer(fd);
            ::close(fd);
        }
    }

    void answer(int fd) {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return;
            head.append(buf, static_cast<std::size_t>(n));
        }
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4:
        // "/a". A query string stays part of the path.
        const std::size_t sp1 = head.find(' ');
        const std::size_t sp2 = head.find(' ', sp1 + 1);
        const std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
        Answer a{404, "not here", true};
        {
            // The answer is copied out under the lock, so a slow client below does not hold up
            // set() or requests().
            std::lock_guard lock(mutex_);
            requests_.push_back(head.substr(0, head.find("\r\n\r\n")));
            if (auto it = answers_.find(path); it != answers_.end()) a = it->second;
        }
        std::string out = a.interim + "HTTP/1.1 " + std::to_string(a.status) +
                          " X\r\nConnection: close\r\n" + a.headers;
        if (a.content_length) out += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
        out += "\r\n" + a.body;
        // send() may take only part of the text, and MSG_NOSIGNAL turns a client that hung up into
        // an error here instead of a SIGPIPE that would end the test program.
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

} // namespace vexil::testing
