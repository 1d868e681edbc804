/*
 * Holds half-received request bodies in one list under a mutex, each tagged with the last piece
 * that went into it. take() removes a body from the list and put() brings it back, so a body is
 * listed only while it waits for its next piece. Every removal goes through take_where().
 */
#include "framework/gtk/body_pieces.hpp"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <new>
#include <stdexcept>

#include "base/sys_error.hpp"
#include "framework/gtk/request_body.hpp"

namespace vexil {

namespace {

bool same_call(const BodyPiece& a, const BodyPiece& b) {
    return a.label == b.label && a.generation == b.generation && a.call == b.call;
}

} // namespace

template <class Pred> std::vector<BodyPieces::Unfinished> BodyPieces::take_where(Pred pred) {
    std::lock_guard lock(mutex_);
    const auto kept = std::stable_partition(unfinished_.begin(), unfinished_.end(),
                                            [&](const Unfinished& u) { return !pred(u.piece); });
    std::vector<Unfinished> taken(std::make_move_iterator(kept),
                                  std::make_move_iterator(unfinished_.end()));
    unfinished_.erase(kept, unfinished_.end());
    return taken;
}

Result<Bytes> BodyPieces::take(const BodyPiece& piece) {
    if (piece.offset == 0) {
        (void)take_where([&](const BodyPiece& p) {
            // Other calls of the same page stay; a body of this very call goes, so a repeated
            // first piece starts afresh.
            return p.label == piece.label &&
                   (p.generation != piece.generation || p.call == piece.call);
        });
        try {
            Bytes body;
            body.reserve(piece.size);
            return body;
        } catch (const std::bad_alloc&) {
            return unreadable_body(sys_error_text(ENOMEM));
        } catch (const std::length_error&) {
            return unreadable_body(sys_error_text(ENOMEM));
        }
    }
    auto taken = take_where([&](const BodyPiece& p) { return same_call(p, piece); });
    // With 4 of 10 bytes stored, only a piece of offset 4 and size 10 goes on. The body has
    // already left the list, so a refused piece ends its call's upload.
    if (taken.size() != 1 || taken.front().piece.size != piece.size ||
        taken.front().body.size() != piece.offset)
        return unreadable_body("a piece of it came out of order");
    return std::move(taken.front().body);
}

void BodyPieces::put(const BodyPiece& piece, Bytes body) {
    std::lock_guard lock(mutex_);
    unfinished_.push_back({piece, std::move(body)});
}

void BodyPieces::forget(std::string_view label) {
    (void)take_where([&](const BodyPiece& p) { return p.label == label; });
}

} // namespace vexil
