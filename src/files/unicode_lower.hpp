// Full Unicode lower-casing of UTF-8 text (one character may become several, as İ becomes
// "i̇"), independent of the process's locale. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace vexil::files {

// The lower-case form of valid UTF-8 text; ASCII-only text takes a fast path.
std::string unicode_lower(std::string_view utf8);

} // namespace vexil::files
