// A request body that WebKit hands over as a stream, read whole. Reading a large upload takes
// long enough to freeze every window, so the bridge runs it on the blocking pool, never on the
// main thread. Any thread; a stream is read by one thread at a time.
#pragma once

#include "base/json.hpp"
#include "base/result.hpp"

#include <string_view>

#include <gio/gio.h>

namespace vexil {

// The failure of a body that could not be read, with why.
Error unreadable_body(std::string_view why);

// All bytes of stream up to its end, or the text of the failure that broke it off.
Result<Bytes> read_request_body(GInputStream* stream);

// Appends all bytes of stream up to its end to `to`, which may hold at most `most` bytes in all
// (a body that arrives in pieces into the room its whole size needs); a stream with more fails.
// On a failure `to` holds what arrived before it.
Status append_request_body(GInputStream* stream, Bytes& to, std::size_t most);

} // namespace vexil
