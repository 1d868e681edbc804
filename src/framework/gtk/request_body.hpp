// A request body that WebKit hands over as a stream, read whole. Reading a large upload takes
// long enough to freeze every window, so the bridge runs it on the blocking pool, never on the
// main thread. Any thread; a stream is read by one thread at a time.
#pragma once

#include "base/json.hpp"
#include "base/result.hpp"

#include <gio/gio.h>

namespace vexil {

// All bytes of stream up to its end, or the text of the failure that broke it off.
Result<Bytes> read_request_body(GInputStream* stream);

} // namespace vexil
