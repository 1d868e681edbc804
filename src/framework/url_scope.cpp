/*
 * Decides which URLs may be opened. The constructor compiles the scopes' entries into two glob
 * lists, and admit() normalizes a URL once, tries that form against the deny list and then the
 * allow list, and returns the same form. The caller thus gets exactly the text that was matched.
 * With an empty allow list nothing is admitted.
 */
#include "framework/url_scope.hpp"

#include <algorithm>

namespace vexil {

namespace {

bool is_control_or_space(char c) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and would
    // pass as control characters.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

void compile_into(std::vector<TextGlob>& out, const std::vector<Json>& entries) {
    for (const Json& entry : entries) {
        const Json* url = entry.is_object() ? json_member(entry, "url") : nullptr;
        if (url != nullptr && url->is_string()) out.emplace_back(url->get<std::string>());
    }
}

} // namespace

std::optional<std::string> normalize_url(std::string_view url) {
    while (!url.empty() && is_control_or_space(url.front()))
        url.remove_prefix(1);
    while (!url.empty() && is_control_or_space(url.back()))
        url.remove_suffix(1);
    const auto colon = url.find(':');
    // An empty url has no colon, so the test ends before url[0] is read.
    if (colon == 0 || colon == std::string_view::npos || !is_alpha(url[0])) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < url.size(); ++i) {
        char c = url[i];
        if (i < colon) {
            // A tab or space before the colon fails the whole URL; the dropping and encoding below
            // apply only from the colon on.
            if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
                return std::nullopt;
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            out.push_back(c);
        } else if (c == '\t' || c == '\n' || c == '\r') {
            // A URL parser drops these wherever they stand.
        } else if (is_control_or_space(c)) {
            static const char kHex[] = "0123456789ABCDEF";
            const auto u = static_cast<unsigned char>(c);
            // A space (0x20) becomes "%20" and 0x7f becomes "%7F".
            out += {'%', kHex[u >> 4], kHex[u & 15]};
        } else {
            out.push_back(c);
        }
    }
    return out;
}

UrlScope::UrlScope(const std::vector<const AccessScope*>& scopes) {
    for (const AccessScope* s : scopes) {
        compile_into(allow_, s->allow);
        compile_into(deny_, s->deny);
    }
}

std::optional<std::string> UrlScope::admit(std::string_view url) const {
    auto normal = normalize_url(url);
    if (!normal) return std::nullopt;
    const auto matches = [&](const TextGlob& g) { return g.matches(*normal); };
    if (std::any_of(deny_.begin(), deny_.end(), matches)) return std::nullopt;
    if (!std::any_of(allow_.begin(), allow_.end(), matches)) return std::nullopt;
    return normal;
}

} // namespace vexil
