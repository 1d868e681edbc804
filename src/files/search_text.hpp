// Text helpers of folder search: character counts and the preview of a hit.
// Every function takes valid UTF-8 unless it says otherwise. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/white_space.hpp"

namespace vexil::files {

inline constexpr std::size_t kPreviewCharsBefore = 40;
inline constexpr std::size_t kPreviewCharsAfter = 60;

// The number of characters (Unicode scalar values) in text.
std::uint64_t count_chars(std::string_view text);

// The byte length of the character that starts at text[at] (1 at the end of text).
std::size_t char_length_at(std::string_view text, std::size_t at);

// The preview of the match [start, end) of line: at most 40 characters before it and 60 after
// it, "…" in front when the line was cut there, trailing Unicode white space removed.
std::string hit_preview(std::string_view line, std::size_t start, std::size_t end);

} // namespace vexil::files
