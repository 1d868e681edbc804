/*
 * Turns the user's name, a home identifier and a key into the strings a DNS-SD record needs. The
 * name is first stripped of control characters and capped, and that result feeds both the instance
 * name and the TXT record; the escaped full name is then derived from the finished instance name.
 * Every cut walks the text through one UTF-8 decoder, so limits count characters and no valid
 * character is split. Nothing here reports an error: the identifier check and the TXT size check
 * are separate calls for the caller to make.
 */
#include "nearby/advertisement.hpp"

#include "base/random.hpp"

namespace vexil::nearby {

namespace {

struct CodePoint {
    char32_t value;
    std::size_t length; // bytes
};

// Decodes the character at the start of text, which is not empty. A byte that starts no valid
// sequence counts as one character of its own, so that no input can stall or overrun a walk.
CodePoint decode(std::string_view text) {
    // Plain char may be signed; without the cast a byte of 0x80 or more could compare as negative
    // and pass for ASCII.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 0;
    // Length 0 is a continuation byte with no lead before it. A sequence cut off by the end of
    // text also falls back to one byte, which keeps the loop below inside text.
    if (length <= 1 || length > text.size()) return {lead, 1};
    // The mask keeps the lead's payload bits. For E2 82 AC, length is 3 and the mask 0x0F, giving
    // 0x2, then 0x82, then 0x20AC.
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {lead, 1};
        value = (value << 6) | (byte(i) & 0x3F);
    }
    return {value, length};
}

bool is_removed_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const CodePoint c = decode(text);
        if (!is_white_space(c.value)) break;
        text.remove_prefix(c.length);
    }
    // Walk forwards to find where the trailing white space starts: UTF-8 cannot be decoded
    // backwards without care, and these names are short.
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const CodePoint c = decode(text.substr(i));
        i += c.length;
        // Inner white space is passed over and kept: "a b " leaves end at 3.
        if (!is_white_space(c.value)) end = i;
    }
    return text.substr(0, end);
}

} // namespace

bool is_nearby_id(std::string_view text) {
    return !text.empty() && text.size() <= 64 && !has_non_token_char(text);
}

void push_chars_limited(std::string& dest, std::string_view source, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < count && end < source.size(); ++n)
        end += decode(source.substr(end)).length;
    dest.append(source.substr(0, end));
}

std::string make_display_name(std::string_view name) {
    std::string out;
    std::size_t kept = 0;
    // Only kept characters count towards the 80, so removed controls do not shorten the name.
    for (std::size_t i = 0; i < name.size() && kept < 80;) {
        const CodePoint c = decode(name.substr(i));
        if (!is_removed_control(c.value)) {
            out.append(name.substr(i, c.length));
            ++kept;
        }
        i += c.length;
    }
    return out;
}

std::string make_host_name(std::string_view home) {
    std::string out = "vexil-";
    push_chars_limited(out, home, 12);
    out += ".local.";
    return out;
}

std::string make_instance_name(std::string_view display_name, std::string_view home) {
    std::string suffix = " ";
    push_chars_limited(suffix, home, 6);
    // The suffix takes at most 1 + 6 * 4 = 25 bytes, so this cannot wrap below zero. With an ASCII
    // home it is 7 bytes, leaving 56.
    const std::size_t base_bytes_max = kLabelMax - suffix.size();

    std::string without_dots;
    for (char c : display_name)
        if (c != '.') without_dots += c;
    // The first 40 characters, fewer when they would not fit one DNS label: a longer label
    // cannot be written into a packet at all.
    std::string cut;
    for (std::size_t i = 0, n = 0; i < without_dots.size() && n < 40; ++n) {
        const std::size_t length = decode(std::string_view(without_dots).substr(i)).length;
        // With 56 bytes, 18 three-byte characters fit (54) and the next would make 57.
        if (cut.size() + length > base_bytes_max) break;
        cut.append(without_dots, i, length);
        i += length;
    }
    // Trimming follows the cut, which may itself have ended on a space.
    std::string base(trim_white_space(cut));
    if (base.empty()) base = "The Vexil";
    return base + suffix;
}

std::string full_service_name(std::string_view instance_name) {
    std::string out;
    for (char c : instance_name) {
        // A dot separates labels in the full name, so "a.b" becomes "a\.b" and stays one label.
        if (c == '.' || c == '\\') out += '\\';
        out += c;
    }
    out += '.';
    out += kServiceType;
    return out;
}

TxtRecord make_txt_record(std::string_view display_name, std::string_view home,
                          std::string_view key) {
    return {{"app", "thevexil"},
            {"v", "1"},
            {"n", std::string(display_name)},
            {"h", std::string(home)},
            {"k", std::string(key)}};
}

bool txt_items_fit(const TxtRecord& txt) {
    for (const auto& [key, value] : txt)
        if (key.size() + 1 + value.size() > kTxtItemMax) return false;
    return true;
}

Advertisement make_advertisement(std::string_view name, std::string_view home,
                                 std::string_view key) {
    const std::string display = make_display_name(name);
    Advertisement ad;
    ad.host_name = make_host_name(home);
    ad.instance_name = make_instance_name(display, home);
    ad.full_name = full_service_name(ad.instance_name);
    ad.txt = make_txt_record(display, home, key);
    return ad;
}

} // namespace vexil::nearby
