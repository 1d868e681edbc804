// Semantic versions (major.minor.patch, an optional "-" pre-release and "+" build metadata).
// Thread-safe (pure).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexil {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Nothing for text that is not a semantic version: each of the three numbers is digits without
// a leading zero (0 itself excepted), and the pre-release and build parts are non-empty
// dot-separated identifiers of ASCII letters, digits and "-".
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: the three numbers in order, then a version without a pre-release above one with
// it, then the pre-release identifiers one by one (digits-only ones by value and below the
// others, the others in ASCII order, a prefix below the longer list). Build metadata counts
// for nothing, so two versions that differ only in it are equivalent.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

} // namespace vexil
