// The content type sent with a file of the application origin. Thread-safe (pure).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vexil::config {

// By the bytes' signature where a known one matches (never for a requested path ending ".svg"),
// else by the requested path's text after its last ".": the fixed extension table, and
// "text/html" for anything else, also for a path without ".".
std::string_view content_type_for(std::string_view requested_path,
                                  std::span<const std::uint8_t> bytes);

} // namespace vexil::config
