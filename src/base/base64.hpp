// Standard Base64 (RFC 4648, with padding).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace vexil {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Base64 text written as its bytes arrive in pieces (an HTTP answer), so that they are encoded
// straight from where they arrive instead of being gathered into one buffer first. Gives the same
// text as base64_encode of all the pieces joined. One thread at a time.
class Base64Writer {
public:
    // Writes into room's memory: its contents go, its capacity is used. Room that already holds
    // text (kept from an earlier answer) is written over without being filled again.
    explicit Base64Writer(std::string room = {}) : out_(std::move(room)) {}

    // Makes room for the text of this many more bytes, so that appending them never moves it.
    void reserve(std::size_t bytes);
    void append(std::span<const std::uint8_t> bytes);
    // The padded text of everything appended; the writer starts empty again.
    std::string finish();

private:
    // Room for n more characters of text after the written ones; their place.
    char* room_for(std::size_t n);

    // The text is out_'s first written_ characters; the rest of out_ is room already filled,
    // which growing the string would otherwise fill again with zeros.
    std::string out_;
    std::size_t written_ = 0;
    std::uint8_t carry_[2] = {};
    std::size_t carried_ = 0; // bytes of an incomplete group, waiting for the next piece
};

// nullopt for text that is not padded standard Base64: the padding must be present, the bits
// it leaves unused zero, and nothing else (no white space, no line break) is accepted.
std::optional<Bytes> base64_decode(std::string_view text);

} // namespace vexil
