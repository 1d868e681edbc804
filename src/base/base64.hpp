// Standard Base64 (RFC 4648, with padding).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace vexil {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// nullopt for text that is not padded standard Base64: the padding must be present, the bits
// it leaves unused zero, and nothing else (no white space, no line break) is accepted.
std::optional<Bytes> base64_decode(std::string_view text);

} // namespace vexil
