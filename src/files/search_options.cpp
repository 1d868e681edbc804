/*
 * Turns the page's JSON options into SearchOptions, from either an object or an array. Both forms
 * go through read_field, which picks the member by its index in kKeys, and the first error ends
 * the reading. Fields that are not given keep their defaults.
 */
#include "files/search_options.hpp"

#include <array>
#include <limits>
#include <string_view>

namespace vexil::files {

namespace {

// The order is shared by the array form and the cases of read_field; changing it means changing
// both.
constexpr std::array<std::string_view, 5> kKeys = {"regex", "caseSensitive", "wholeWord",
                                                   "maxResults", "globs"};

Status read_bool(const Json& v, bool& out) {
    if (!v.is_boolean()) return error(invalid_type_text(v, "a boolean"));
    out = v.get<bool>();
    return {};
}

Status read_max_results(const Json& v, std::uint64_t& out) {
    // Null is accepted only here and means the default; the other fields reject it as a wrong
    // type.
    if (v.is_null()) {
        out = kDefaultMaxResults;
        return {};
    }
    auto n = json_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "usize");
    if (!n) return fail(n);
    out = *n;
    return {};
}

Status read_globs(const Json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return error(invalid_type_text(v, "a sequence"));
    out.clear();
    for (const Json& item : v) {
        if (!item.is_string()) return error(invalid_type_text(item, "a string"));
        out.push_back(item.get<std::string>());
    }
    return {};
}

// Reads the value of the field at index (the order of kKeys) into options.
Status read_field(std::size_t index, const Json& v, SearchOptions& options) {
    switch (index) {
    case 0: return read_bool(v, options.regex);
    case 1: return read_bool(v, options.case_sensitive);
    case 2: return read_bool(v, options.whole_word);
    case 3: return read_max_results(v, options.max_results);
    // Stands for index 4, "globs"; both callers keep the index below kKeys.size().
    default: return read_globs(v, options.globs);
    }
}

} // namespace

Result<SearchOptions> read_search_options(const Json& value) {
    SearchOptions options;
    if (value.is_array()) {
        // Only longer arrays are refused. [true, false] sets regex and case_sensitive and leaves
        // max_results at 5000; an empty array gives all defaults.
        if (value.size() > kKeys.size())
            return error("invalid length " + std::to_string(value.size()) +
                         ", expected struct SearchOptions with 5 elements");
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto s = read_field(i, value[i], options); !s) return fail(s);
        return options;
    }
    if (!value.is_object()) return error(invalid_type_text(value, "struct SearchOptions"));
    // Fields are read in kKeys order, so with both "regex" and "globs" mistyped the error is about
    // "regex". Unknown keys are never looked up and so pass silently.
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (count_members(value, kKeys[i]) > 1)
            return error("duplicate field `" + std::string(kKeys[i]) + "`");
        if (const Json* v = json_member(value, kKeys[i]))
            if (auto s = read_field(i, *v, options); !s) return fail(s);
    }
    return options;
}

} // namespace vexil::files
