#include "framework/gtk/request_body.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <vector>

#include "base/sys_error.hpp"

namespace vexil {

namespace {

// One read of up to `size` bytes into `to`: how many arrived (0 at the end), or the failure.
Result<std::size_t> read_some(GInputStream* stream, std::uint8_t* to, std::size_t size) {
    GError* failure = nullptr;
    const gssize n = g_input_stream_read(stream, to, size, nullptr, &failure);
    if (n >= 0) return static_cast<std::size_t>(n);
    Error failed = unreadable_body(failure != nullptr ? failure->message : "unknown failure");
    g_clear_error(&failure);
    return failed;
}

// The body's size is not known beforehand, and growing one buffer would copy it again at every
// step: reads fill fixed pieces, each to its end whatever size the stream hands out at a time,
// and the pieces are put together once.
Result<Bytes> read_pieces(GInputStream* stream) {
    constexpr std::size_t kPiece = 1 << 20;
    std::vector<std::unique_ptr<std::uint8_t[]>> pieces;
    std::size_t total = 0;
    for (;;) {
        const std::size_t used = total % kPiece;
        if (used == 0 && pieces.size() * kPiece == total)
            pieces.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kPiece));
        auto n = read_some(stream, pieces.back().get() + used, kPiece - used);
        if (!n) return fail(n);
        if (*n == 0) break;
        total += *n;
    }
    Bytes body;
    body.reserve(total);
    for (auto& piece : pieces) {
        const std::size_t size = std::min(kPiece, total - body.size());
        body.insert(body.end(), piece.get(), piece.get() + size);
        piece.reset(); // each piece is let go once copied: the body alone stays
    }
    return body;
}

// Reads straight into the end of `to`, grown a step at a time within the room its caller
// reserved (the step is zeroed first, as std::vector has no room that is not filled; the read
// touches those pages right after anyway). Once `most` bytes are there the stream must end.
Status append_within(GInputStream* stream, Bytes& to, std::size_t most) {
    constexpr std::size_t kStep = 1 << 20;
    for (;;) {
        const std::size_t had = to.size();
        if (had >= most) {
            std::uint8_t extra = 0;
            auto n = read_some(stream, &extra, 1);
            if (!n) return fail(n);
            if (*n == 0) return {};
            return unreadable_body("it is longer than its announced size");
        }
        to.resize(had + std::min(kStep, most - had));
        auto n = read_some(stream, to.data() + had, to.size() - had);
        to.resize(had + (n ? *n : 0));
        if (!n) return fail(n);
        if (*n == 0) return {};
    }
}

} // namespace

Error unreadable_body(std::string_view why) {
    return error("the request body could not be read: " + std::string(why));
}

Result<Bytes> read_request_body(GInputStream* stream) {
    try {
        return read_pieces(stream);
    } catch (const std::bad_alloc&) {
        return unreadable_body(sys_error_text(ENOMEM));
    }
}

Status append_request_body(GInputStream* stream, Bytes& to, std::size_t most) {
    try {
        return append_within(stream, to, most);
    } catch (const std::bad_alloc&) {
        return unreadable_body(sys_error_text(ENOMEM));
    }
}

} // namespace vexil
