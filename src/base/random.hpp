// Randomness from the kernel's CSPRNG, and version-4 UUIDs in canonical text. Thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexil {

// Fills buf with len random bytes; aborts the process if the kernel cannot give them.
void random_bytes(void* buf, std::size_t len);

// The 16 bytes of a random version-4 UUID.
std::array<std::uint8_t, 16> new_uuid_v4_bytes();

// A random version-4 UUID: 36 characters, lower-case hexadecimal with hyphens.
std::string new_uuid_v4();

// The same UUID's 32 hexadecimal digits without hyphens.
std::string new_uuid_v4_hex();

// True when text parses as a UUID and formats back to the same text (lower case, hyphens).
bool is_canonical_uuid(std::string_view text);

// True when text holds a character outside A-Z, a-z, 0-9, "-" and "_".
bool has_non_token_char(std::string_view text);

} // namespace vexil
