/*
 * Reads a child process's output up to its first line, hands that line over through a promise, and
 * then keeps reading so that the writer never blocks on a full pipe. The reading thread does not
 * judge what it passes on; parse_ready_line does that separately, against the port the caller
 * expects.
 */
#include "deskhost/desk_host_ready.hpp"

#include "base/json.hpp"
#include "base/random.hpp"
#include "base/sys_error.hpp"
#include "base/utf8.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vexil::deskhost {

namespace {

constexpr std::size_t kReadChunk = 8192;

// One read, retried when a signal interrupts it.
ssize_t read_some(int fd, char* buf) {
    for (;;) {
        const ssize_t n = ::read(fd, buf, kReadChunk);
        if (n >= 0 || errno != EINTR) return n;
    }
}

ReadyMessage first_line(int fd) {
    std::string line;
    char buf[kReadChunk];
    for (;;) {
        const ssize_t n = read_some(fd, buf);
        if (n < 0) return error(last_sys_error_text());
        // The output ended without a line feed: whatever was gathered, possibly nothing, is still
        // the message.
        if (n == 0) break;
        if (const void* nl = std::memchr(buf, '\n', static_cast<std::size_t>(n))) {
            line.append(buf, static_cast<std::size_t>(static_cast<const char*>(nl) - buf) + 1);
            break;
        }
        line.append(buf, static_cast<std::size_t>(n));
    }
    // Checked on the joined line, since a character may be split between two reads.
    if (find_utf8_error(line)) return error("stream did not contain valid UTF-8");
    return line;
}

} // namespace

void read_first_line(UniqueFd pipe, std::promise<ReadyMessage> channel) {
    // Sent before draining, which lasts until the output ends; the other order would keep the
    // waiter blocked while the host runs.
    channel.set_value(first_line(pipe.get()));
    drain_pipe(std::move(pipe));
}

void drain_pipe(UniqueFd pipe) {
    char buf[kReadChunk];
    while (read_some(pipe.get(), buf) > 0) {
    }
}

Result<std::string> parse_ready_line(std::string_view line, std::uint16_t port) {
    const auto no_readiness = [] { return error(std::string(kNoReadinessText)); };
    auto value = parse_json(line);
    if (!value) return no_readiness();
    static const RecordField kFields[] = {{"event"}, {"port"}, {"token"}};
    auto found = record_fields(*value, kFields, "ReadyLine");
    if (!found) return no_readiness();
    const Json& event = *(*found)[0];
    const Json& reported = *(*found)[1];
    const Json& token = *(*found)[2];
    // The type tests come first, so the conversion never sees -1 or 1.5. With 17824 expected,
    // 70000 is no readiness, but 17825 is invalid readiness.
    if (!event.is_string() || !reported.is_number_unsigned() ||
        reported.get<std::uint64_t>() > 65535 || !token.is_string())
        return no_readiness();
    const std::string& text = token.get_ref<const std::string&>();
    if (event.get_ref<const std::string&>() != "ready" || reported.get<std::uint64_t>() != port ||
        text.size() != 43 || has_non_token_char(text))
        return error(std::string(kInvalidReadinessText));
    return text;
}

} // namespace vexil::deskhost
