// Raw bodies that a page sends in pieces, one request of the ipc scheme each, kept until their
// last piece has arrived. The web engine copies the whole body of a request on the main thread
// before the scheme's handler sees it, so one request of a few hundred megabytes would freeze
// every window for that copy; the injected script therefore sends a large body in pieces. The
// pieces of one body come one after another (the page waits until each is answered), so a piece
// that does not go on where its body ended is refused. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace vexil {

// One piece: the call it belongs to (a page's call numbers are its own), the size of the whole
// body and where in it the piece goes.
struct BodyPiece {
    std::string label;
    std::uint64_t generation = 0;
    std::uint64_t call = 0;
    std::size_t size = 0;
    std::size_t offset = 0;
};

class BodyPieces {
public:
    // The body that `piece` goes on, taken out so that the piece is appended outside the lock:
    // for the first piece (offset 0) a new one with room for the whole size, which also drops
    // what older pages of its window left unfinished; else the unfinished body of the call, which
    // must be of the same size and end where the piece begins.
    Result<Bytes> take(const BodyPiece& piece);
    // Keeps an unfinished body until the piece after `piece` comes.
    void put(const BodyPiece& piece, Bytes body);
    // Drops the unfinished bodies of a window: its page changed or it was closed.
    void forget(std::string_view label);

private:
    struct Unfinished {
        BodyPiece piece; // the last piece that went into it
        Bytes body;
    };
    // Takes out the unfinished bodies whose piece pred holds for; the caller frees them, after
    // the lock is let go.
    template <class Pred> std::vector<Unfinished> take_where(Pred pred);

    // Lock order: the innermost lock; nothing is called while it is held.
    std::mutex mutex_;
    std::vector<Unfinished> unfinished_; // guarded by mutex_
};

} // namespace vexil
