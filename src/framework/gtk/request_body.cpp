#include "framework/gtk/request_body.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <vector>

#include "base/sys_error.hpp"

namespace vexil {

namespace {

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
        GError* failure = nullptr;
        const gssize n = g_input_stream_read(stream, pieces.back().get() + used, kPiece - used,
                                             nullptr, &failure);
        if (n < 0) {
            Error failed = error(std::string("the request body could not be read: ") +
                                 (failure != nullptr ? failure->message : "unknown failure"));
            g_clear_error(&failure);
            return failed;
        }
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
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

} // namespace

Result<Bytes> read_request_body(GInputStream* stream) {
    try {
        return read_pieces(stream);
    } catch (const std::bad_alloc&) {
        return error("the request body could not be read: " + sys_error_text(ENOMEM));
    }
}

} // namespace vexil
