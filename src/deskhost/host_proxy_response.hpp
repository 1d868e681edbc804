// One HTTP/1.1 response read from the bytes of a connection as they arrive: the status line and
// the header block (interim 1xx responses are skipped), then the body, framed by its
// Content-Length, by the chunked transfer coding or by the end of the connection. Body bytes are
// handed out where they lie in the caller's input, never copied. Thread-compatible: one thread at
// a time per reader.
#pragma once

#include "base/command_call.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexil::deskhost {

// A header block longer than this (status line included) is refused, and so are trailers of a
// chunked body that add up to more.
inline constexpr std::size_t kMaxResponseHead = 65536;

struct ResponseHead {
    std::uint16_t status = 0;
    Headers headers; // in arrival order; names as sent, values without surrounding blanks
    // The declared exact length of the body (its Content-Length); a length beyond 64 bits reads
    // as the largest value. 204 and 304 answers have no body whatever they declare.
    std::optional<std::uint64_t> content_length;

    // The first value of the header with this name (ASCII letter case ignored), or null.
    const std::string* find(std::string_view name) const;
};

class HttpResponseReader {
public:
    enum class Event {
        need_more, // the input is used up; more is needed
        head,      // the final response's head is complete: head() holds it
        body,      // a piece of the body, in Step::body
        done,      // the response is complete; the rest of the input is not its
    };
    struct Step {
        Event event = Event::need_more;
        std::span<const std::uint8_t> body; // for Event::body: a part of the input, never empty
    };

    // Reads from the front of input and drops what it used. After Event::done it uses nothing
    // more. Failures describe the fault ("invalid Content-Length", ...); head_read() tells a
    // broken response from no response at all.
    Result<Step> next(std::span<const std::uint8_t>& input);

    // The connection has ended: done for a body that runs to the end of the connection, else
    // the text of a response cut short.
    Status end_of_input();

    // Whether the final response's head has arrived whole (even when its framing is refused).
    bool head_read() const { return head_read_; }
    bool done() const { return stage_ == Stage::done; }
    const ResponseHead& head() const { return head_; }

private:
    enum class Stage { head, sized, chunk_size, chunk_data, chunk_end, trailers, to_end, done };

    Result<Step> read_head(std::span<const std::uint8_t>& input);
    Status frame_body();
    Result<Step> read_chunked(std::span<const std::uint8_t>& input);
    // Moves input up to and including the next line feed to line_: whether it was found, or none
    // when the line would grow beyond limit.
    std::optional<bool> take_line(std::span<const std::uint8_t>& input, std::size_t limit);
    Step body_piece(std::span<const std::uint8_t>& input, std::uint64_t most);

    Stage stage_ = Stage::head;
    ResponseHead head_;
    std::string buffer_;          // the header block so far
    std::string line_;            // a chunk size line or a trailer line so far
    std::uint64_t remaining_ = 0; // bytes left of a sized body or of the current chunk
    std::size_t trailer_bytes_ = 0;
    bool head_read_ = false;
};

} // namespace vexil::deskhost
