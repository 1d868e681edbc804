#include "base/base64.hpp"

#include <algorithm>
#include <array>

namespace vexil {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> decode_table() {
    std::array<int, 256> t{};
    for (int& v : t)
        v = -1;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
}

constexpr auto kDecode = decode_table();

} // namespace

std::string base64_encode(std::span<const std::uint8_t> in) {
    Base64Writer writer;
    writer.reserve(in.size());
    writer.append(in);
    return writer.finish();
}

void Base64Writer::reserve(std::size_t bytes) {
    out_.reserve(out_.size() + (carried_ + bytes + 2) / 3 * 4);
}

void Base64Writer::append(std::span<const std::uint8_t> in) {
    std::uint8_t group[3];
    std::size_t i = 0;
    // Completes the group that the last piece left open.
    if (carried_ > 0) {
        if (carried_ + in.size() < 3) {
            for (std::uint8_t b : in)
                carry_[carried_++] = b;
            return;
        }
        std::copy(carry_, carry_ + carried_, group);
        i = 3 - carried_;
        std::copy(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(i), group + carried_);
        carried_ = 0;
    }
    // Encoded a block at a time into a small buffer that stays in the cache, then appended:
    // sizing the string first would fill the new text with zeros only to overwrite them, and a
    // large answer's text is fresh memory that each pass has to fault in and write.
    char block[4096];
    char* o = block;
    const auto put = [&](const std::uint8_t* b) {
        if (o == block + sizeof block) {
            out_.append(block, sizeof block);
            o = block;
        }
        const std::uint32_t n = (b[0] << 16) | (b[1] << 8) | b[2];
        *o++ = kAlphabet[n >> 18];
        *o++ = kAlphabet[(n >> 12) & 63];
        *o++ = kAlphabet[(n >> 6) & 63];
        *o++ = kAlphabet[n & 63];
    };
    if (i > 0) put(group);
    for (; i + 3 <= in.size(); i += 3)
        put(in.data() + i);
    out_.append(block, static_cast<std::size_t>(o - block));
    for (; i < in.size(); ++i)
        carry_[carried_++] = in[i];
}

std::string Base64Writer::finish() {
    if (carried_ > 0) {
        const std::uint32_t n = (carry_[0] << 16) | (carried_ == 2 ? carry_[1] << 8 : 0);
        out_ += kAlphabet[n >> 18];
        out_ += kAlphabet[(n >> 12) & 63];
        out_ += carried_ == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out_ += '=';
        carried_ = 0;
    }
    std::string text = std::move(out_);
    out_.clear();
    return text;
}

std::optional<Bytes> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if (c == '=' && last && k >= 2) {
                ++pad;
                v[k] = 0;
                continue;
            }
            if (pad > 0 || kDecode[c] < 0) return std::nullopt;
            v[k] = kDecode[c];
        }
        // The bits that padding leaves unused must be zero, so that every byte string has
        // exactly one encoding.
        if ((pad == 1 && (v[2] & 3) != 0) || (pad == 2 && (v[1] & 15) != 0)) return std::nullopt;
        const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

} // namespace vexil
