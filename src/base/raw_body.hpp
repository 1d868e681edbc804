// The bytes of a raw-body command and its mandatory request headers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/command_call.hpp"
#include "base/result.hpp"

namespace vexil {

// A command body's bytes: the raw body itself (shared, not copied) or a fresh buffer built
// from a JSON array of integers 0..255.
class BodyBytes {
public:
    explicit BodyBytes(std::shared_ptr<const Bytes> bytes) : bytes_(std::move(bytes)) {}
    std::span<const std::uint8_t> span() const { return {bytes_->data(), bytes_->size()}; }
    std::size_t size() const { return bytes_->size(); }

private:
    std::shared_ptr<const Bytes> bytes_;
};

// A raw body as it is; a JSON array whose every element is an integer 0..255 written without
// fraction or exponent; anything else gives nullopt.
std::optional<BodyBytes> invoke_body_bytes(const Payload& payload);

// The first header of that name (names compare case-insensitively), or null.
const Header* find_header(const Headers& headers, std::string_view name);

// Whether a header value converts to text: every byte a tab or printable ASCII (0x20..0x7E).
bool header_text_ok(std::string_view value);

// The header's value (names compare case-insensitively), or "не задан заголовок {name}" when
// absent, or "неверный заголовок {name}: failed to convert header to a str" when a byte is
// neither a tab nor printable ASCII.
Result<std::string> mandatory_header(const Headers& headers, std::string_view name);

} // namespace vexil
