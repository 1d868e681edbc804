/*
 * Parses a version from its right end inwards and orders two parsed ones. The build part is cut
 * off first, then the pre-release, so that what remains must be three dotted numbers. Comparison
 * settles on the numbers if they differ and otherwise walks both pre-release lists in step.
 */
#include "base/semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace vexil {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value above 18446744073709551615 sets ec, and "1x" stops end before the x; both are
    // refused.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Dot-separated identifiers, none empty.
bool valid_identifiers(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '.') {
            // The last character is known not to be a dot, so i + 1 stays inside the text.
            if (text[i + 1] == '.') return false;
        } else if (!is_identifier_char(text[i])) {
            return false;
        }
    }
    return true;
}

bool all_digits(std::string_view id) {
    for (char c : id)
        if (!is_digit(c)) return false;
    return true;
}

// Digits-only identifiers by value, however long; a numeric one is below any other.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool na = all_digits(a), nb = all_digits(b);
    if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
    if (na) {
        // Without leading zeros the longer number is the larger one and equal lengths compare as
        // text, so nothing is converted or can overflow: "10" beats "9" by length. For "0" the
        // search gives npos, which min cuts to the size.
        a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
        b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
        if (a.size() != b.size()) return a.size() <=> b.size();
    }
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_pre_release(std::string_view a, std::string_view b) {
    // Comparing the emptiness flags ranks the empty side higher: "" against "rc" is true <=>
    // false, which is greater.
    if (a.empty() || b.empty()) return a.empty() <=> b.empty();
    for (;;) {
        const std::size_t da = a.find('.'), db = b.find('.');
        if (const auto c = compare_identifier(a.substr(0, da), b.substr(0, db)); c != 0) return c;
        // The identifiers so far were equal, so the side that still has a dot is the longer list:
        // "rc.1" ranks above "rc".
        if (da == std::string_view::npos || db == std::string_view::npos)
            return (da != std::string_view::npos) <=> (db != std::string_view::npos);
        a.remove_prefix(da + 1);
        b.remove_prefix(db + 1);
    }
}

} // namespace

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (const auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        c != 0)
        return c;
    return compare_pre_release(a.pre_release, b.pre_release);
}

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    // Cut before the dash is looked for, because a build part may hold one: "1.0.0+a-b" has no
    // pre-release.
    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        v.build = text.substr(plus + 1);
        if (!valid_identifiers(v.build)) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        v.pre_release = text.substr(dash + 1);
        if (!valid_identifiers(v.pre_release)) return std::nullopt;
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        // Exactly two dots: one after the major and one after the minor number.
        const std::size_t dot = text.find('.');
        if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
        const auto number = parse_number(text.substr(0, dot));
        if (!number) return std::nullopt;
        *parts[i] = *number;
        if (i < 2) text.remove_prefix(dot + 1);
    }
    return v;
}

} // namespace vexil
