/*
 * Turns the bytes of one connection into a run of events, with stage_ deciding how the next byte
 * is read. Header bytes gather in buffer_ until the block is whole and are parsed into head_;
 * frame_body() then picks the stage that reads the body. Chunk lines gather in line_, while body
 * bytes are handed out as spans of the caller's input, so a piece must be used before that input
 * is overwritten. When the connection closes, end_of_input() decides whether the response was
 * whole.
 */
#include "deskhost/host_proxy_response.hpp"

#include <algorithm>
#include <limits>
#include <strings.h>
#include <utility>

namespace vexil::deskhost {

namespace {

// A chunk size line (with its extensions) or a trailer line longer than this is refused.
constexpr std::size_t kMaxChunkLine = 4096;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The characters of a header name (RFC 9110 "tchar").
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A line without its line feed and the carriage return before it; a carriage return anywhere
// else makes it no line at all.
std::optional<std::string_view> line_text(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) return std::nullopt;
    return line;
}

// "HTTP/1.x NNN reason": the status code.
std::optional<std::uint16_t> status_of(std::string_view line) {
    if (line.size() < 12 || !line.starts_with("HTTP/1.") || !is_digit(line[7]) || line[8] != ' ')
        return std::nullopt;
    std::uint16_t code = 0;
    for (std::size_t i = 9; i < 12; ++i) {
        if (!is_digit(line[i])) return std::nullopt;
        code = static_cast<std::uint16_t>(code * 10 + (line[i] - '0'));
    }
    // The reason may be missing altogether, but a fourth digit is refused: in "HTTP/1.1 2000" the
    // character at index 12 is "0", not a space.
    if (line.size() > 12 && line[12] != ' ') return std::nullopt;
    return code;
}

// One decimal length; beyond 64 bits it reads as the largest value.
std::optional<std::uint64_t> decimal_of(std::string_view text) {
    if (text.empty()) return std::nullopt;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The test comes before the multiplication so that nothing wraps. For the digit 6 the
        // bound is 1844674407370955160, so 1844674407370955161 followed by 6 gives the largest
        // value, and further digits leave it there.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

// The length that every Content-Length field declares: each field a comma-separated list, every
// item the same decimal number. None when there is no such field.
Result<std::optional<std::uint64_t>> declared_length(const Headers& headers) {
    std::optional<std::uint64_t> length;
    for (const Header& h : headers) {
        if (!same_name(h.name, "content-length")) continue;
        std::string_view rest = h.value;
        for (;;) {
            const std::size_t comma = rest.find(',');
            const auto item = decimal_of(trimmed(rest.substr(0, comma)));
            if (!item || (length && *length != *item)) return error("invalid Content-Length");
            length = item;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return length;
}

// Whether the Transfer-Encoding fields name the chunked coding alone.
bool chunked_alone(const Headers& headers) {
    int codings = 0;
    bool chunked = false;
    for (const Header& h : headers) {
        if (!same_name(h.name, "transfer-encoding")) continue;
        std::string_view rest = h.value;
        for (;;) {
            const std::size_t comma = rest.find(',');
            // Holds the answer for the latest item only, which is enough because the count must
            // also be one: "gzip, chunked" ends with true here but counts two codings and is not
            // accepted.
            chunked = same_name(trimmed(rest.substr(0, comma)), "chunked");
            ++codings;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return codings == 1 && chunked;
}

// A chunk's size line: hexadecimal digits, then nothing or its extensions after ";".
std::optional<std::uint64_t> chunk_size_of(std::string_view line) {
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (; digits < line.size(); ++digits) {
        const char c = line[digits];
        int value = 0;
        if (is_digit(c))
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        else
            break;
        // The top four bits must be free before the shift, or they would be lost. Sixteen digits
        // "f" still fit; "1" followed by sixteen zeros is refused at its last digit.
        if (size >> 60 != 0) return std::nullopt;
        size = size << 4 | static_cast<std::uint64_t>(value);
    }
    if (digits == 0) return std::nullopt;
    const std::string_view rest = trimmed(line.substr(digits));
    if (!rest.empty() && rest.front() != ';') return std::nullopt;
    return size;
}

} // namespace

const std::string* ResponseHead::find(std::string_view name) const {
    for (const Header& h : headers)
        if (same_name(h.name, name)) return &h.value;
    return nullptr;
}

Result<HttpResponseReader::Step> HttpResponseReader::next(std::span<const std::uint8_t>& input) {
    switch (stage_) {
    case Stage::head: return read_head(input);
    case Stage::sized: return body_piece(input, remaining_);
    case Stage::to_end: return body_piece(input, std::numeric_limits<std::uint64_t>::max());
    case Stage::done: return Step{Event::done, {}};
    default: return read_chunked(input);
    }
}

Result<HttpResponseReader::Step>
HttpResponseReader::read_head(std::span<const std::uint8_t>& input) {
    for (;;) {
        // The block ends at the first empty line; what follows it stays in the input. A line
        // feed's two bytes before it may still lie in the block so far.
        const std::size_t before = buffer_.size();
        // Looks back across the seam between buffer_ and input, with -1 where nothing came before.
        // If buffer_ ends in a line feed and input starts with a carriage return and a line feed,
        // then at 1 the byte two back is the last of buffer_, and end becomes 2.
        const auto byte_before = [&](std::size_t at, std::size_t back) -> int {
            if (at >= back) return input[at - back];
            return before + at >= back ? buffer_[before + at - back] : -1;
        };
        std::size_t end = 0;
        for (std::size_t at = 0; at < input.size() && end == 0; ++at) {
            if (input[at] != '\n') continue;
            if (byte_before(at, 1) == '\n' ||
                (byte_before(at, 1) == '\r' && byte_before(at, 2) == '\n'))
                end = at + 1;
        }
        const std::size_t used = end == 0 ? input.size() : end;
        // Checked before the append, so buffer_ never outgrows the limit. Each block is measured
        // by itself, as buffer_ is emptied after an interim response.
        if (before + used > kMaxResponseHead) return error("the response head is too long");
        buffer_.append(reinterpret_cast<const char*>(input.data()), used);
        input = input.subspan(used);
        if (end == 0) return Step{Event::need_more, {}};

        std::string_view block = buffer_;
        std::optional<std::uint16_t> status;
        // Drops the headers of an interim response parsed in an earlier pass, which would
        // otherwise mix with the final ones.
        head_ = {};
        while (!block.empty()) {
            const std::size_t feed = block.find('\n');
            const auto line = line_text(block.substr(0, feed + 1));
            block.remove_prefix(feed + 1);
            if (!line) return error("malformed response head");
            if (!status) {
                status = status_of(*line);
                if (!status) return error("malformed status line");
                continue;
            }
            if (line->empty()) break;
            if (is_blank(line->front())) return error("folded header line");
            const std::size_t colon = line->find(':');
            const std::string_view name = line->substr(0, colon);
            if (colon == std::string_view::npos || name.empty() ||
                !std::all_of(name.begin(), name.end(), is_token_char))
                return error("malformed header line");
            head_.headers.push_back(
                {std::string(name), std::string(trimmed(line->substr(colon + 1)))});
        }
        buffer_.clear();
        head_.status = *status;
        // An interim response: the final one follows on the same connection.
        if (head_.status >= 100 && head_.status < 200) continue;
        // Set before the framing is judged, so that a bad Content-Length counts as a fault after
        // the head and not as a missing response.
        head_read_ = true;
        if (Status framed = frame_body(); !framed) return fail(framed);
        return Step{Event::head, {}};
    }
}

// Picks the stage for the body. The length and coding are checked before the status is looked at,
// so even a 204 with a broken Content-Length fails. With neither field the body runs until the
// connection closes, and only end_of_input() can finish it.
Status HttpResponseReader::frame_body() {
    auto length = declared_length(head_.headers);
    if (!length) return fail(length);
    const bool coded = head_.find("transfer-encoding") != nullptr;
    if (coded && *length) return error("both Transfer-Encoding and Content-Length");
    if (coded && !chunked_alone(head_.headers)) return error("unsupported transfer coding");
    head_.content_length = *length;
    if (head_.status == 204 || head_.status == 304)
        stage_ = Stage::done;
    else if (coded)
        stage_ = Stage::chunk_size;
    else if (*length) {
        remaining_ = **length;
        // A length of zero must skip the sized stage, where body_piece() would hand out an empty
        // piece.
        stage_ = remaining_ == 0 ? Stage::done : Stage::sized;
    } else
        stage_ = Stage::to_end;
    return {};
}

std::optional<bool> HttpResponseReader::take_line(std::span<const std::uint8_t>& input,
                                                  std::size_t limit) {
    const auto feed = std::find(input.begin(), input.end(), std::uint8_t{'\n'});
    const bool found = feed != input.end();
    const auto used = static_cast<std::size_t>(feed - input.begin()) + (found ? 1 : 0);
    // Counts what earlier calls left in line_, so a line split over many inputs meets the same
    // limit as one that came whole.
    if (line_.size() + used > limit) return std::nullopt;
    line_.append(reinterpret_cast<const char*>(input.data()), used);
    input = input.subspan(used);
    return found;
}

// Runs chunk_size, chunk_data, chunk_end and back, until a size of zero leads to trailers and then
// done. For "5", "hello", "0" and an empty line, each with its line ending and all arriving
// together, it yields one body piece of 5 bytes, then done.
Result<HttpResponseReader::Step>
HttpResponseReader::read_chunked(std::span<const std::uint8_t>& input) {
    for (;;) {
        if (stage_ == Stage::chunk_data) return body_piece(input, remaining_);
        if (stage_ == Stage::done) return Step{Event::done, {}};
        // The line feed that ends a chunk's data is all that may follow it.
        if (stage_ == Stage::chunk_end) {
            // Two bytes hold a carriage return and a line feed. A longer run fails at once; one
            // stray byte and a line feed fit, and are caught by the empty-line test below.
            const auto found = take_line(input, 2);
            if (!found) return error("a chunk is longer than its size");
            if (!*found) return Step{Event::need_more, {}};
        } else {
            const bool trailer = stage_ == Stage::trailers;
            // The subtraction cannot wrap: no line is taken beyond what is left, so trailer_bytes_
            // stays within kMaxResponseHead. With 65000 bytes used, the next line may have 536.
            const auto found = take_line(
                input, trailer ? std::min(kMaxChunkLine, kMaxResponseHead - trailer_bytes_)
                               : kMaxChunkLine);
            if (!found) return error(trailer ? "the trailers are too long" : "invalid chunk size");
            if (!*found) return Step{Event::need_more, {}};
            if (trailer) trailer_bytes_ += line_.size();
        }
        // Empties line_ for the next line; the text stays in taken because line is a view into it.
        const std::string taken = std::exchange(line_, {});
        const auto line = line_text(taken);
        if (!line) return error("malformed chunk line");
        if (stage_ == Stage::chunk_end) {
            if (!line->empty()) return error("a chunk is longer than its size");
            stage_ = Stage::chunk_size;
        } else if (stage_ == Stage::trailers) {
            if (line->empty()) stage_ = Stage::done;
        } else {
            const auto size = chunk_size_of(*line);
            if (!size) return error("invalid chunk size");
            remaining_ = *size;
            stage_ = remaining_ == 0 ? Stage::trailers : Stage::chunk_data;
        }
    }
}

HttpResponseReader::Step HttpResponseReader::body_piece(std::span<const std::uint8_t>& input,
                                                        std::uint64_t most) {
    if (input.empty()) return Step{Event::need_more, {}};
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(most, input.size()));
    const auto piece = input.first(n);
    input = input.subspan(n);
    if (stage_ != Stage::to_end) {
        remaining_ -= n;
        // The stage changes with the last byte and not on the next call. With 6 bytes remaining
        // and 9 in input, a sized body gives 6, leaves 3 in input and is done at once.
        if (remaining_ == 0) stage_ = stage_ == Stage::sized ? Stage::done : Stage::chunk_end;
    }
    return Step{Event::body, piece};
}

Status HttpResponseReader::end_of_input() {
    if (stage_ == Stage::to_end || stage_ == Stage::done) {
        stage_ = Stage::done;
        return {};
    }
    if (stage_ != Stage::head) return error("the connection ended before the end of the body");
    // Also the result when only interim responses came, since each of them empties buffer_.
    if (buffer_.empty()) return error("the connection ended without a response");
    return error("the connection ended in the middle of the response head");
}

} // namespace vexil::deskhost
