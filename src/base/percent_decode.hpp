// Percent-decoding of URL text. Thread-safe (pure).
#pragma once

#include <string>
#include <string_view>

namespace vexil {

// Replaces every "%" followed by two hexadecimal digits (either case) with that byte. A "%"
// without two hexadecimal digits after it stays as it is. The result is bytes, not necessarily
// UTF-8; callers that need text pass it through lossy_utf8.
std::string percent_decode(std::string_view text);

} // namespace vexil
