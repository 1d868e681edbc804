/*
 * Turns a page's channel argument into its number, accepting only the exact prefix followed by
 * decimal digits that fit 32 bits.
 */
#include "base/channel.hpp"

#include <charconv>

namespace vexil {

Result<std::uint32_t> parse_channel_argument(std::string_view text) {
    constexpr std::string_view prefix = "__CHANNEL__:";
    std::uint32_t id = 0;
    if (text.starts_with(prefix)) {
        const std::string_view digits = text.substr(prefix.size());
        const char* end = digits.data() + digits.size();
        auto [ptr, ec] = std::from_chars(digits.data(), end, id);
        // from_chars stops at the first other character, so ptr == end refuses "__CHANNEL__:7x";
        // 4294967296 overflows and is refused through ec.
        if (!digits.empty() && ec == std::errc() && ptr == end) return id;
    }
    return error("invalid channel value `" + std::string(text) +
                 "`, expected a string in the `__CHANNEL__:ID` format");
}

} // namespace vexil
