// The reading end of a pipe from a child process, taken line by line with a time limit on each
// wait, or whole. One thread at a time.
#pragma once

#include "base/file_ops.hpp"
#include "base/unique_fd.hpp"

#include <chrono>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace vexil::testing {

class LineReader {
public:
    // Owns fd; -1 reads as an output closed from the start.
    explicit LineReader(int fd = -1) : fd_(fd), closed_(fd < 0) {}

    // The next line, without its end; none when no whole line came by until, or when the
    // output closed first (then closed() holds, and a last line without its end stays for rest).
    std::optional<std::string> next(std::chrono::steady_clock::time_point until) {
        for (;;) {
            if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (closed_ || left.count() <= 0) return std::nullopt;
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
            if (n <= 0) {
                closed_ = true;
                return std::nullopt;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Whether the output has ended: every process that shared it has closed it.
    bool closed() const { return closed_; }

    // All that no line took, once the output has ended.
    std::string rest() {
        if (!closed_) (void)read_to_end(fd_.get(), buffer_);
        closed_ = true;
        return std::exchange(buffer_, {});
    }

private:
    UniqueFd fd_;
    std::string buffer_;
    bool closed_;
};

} // namespace vexil::testing
