// The opener's scope: URL glob patterns ("mailto:*", "https://*") from the "url" members of its
// access scopes. A URL is opened only when an allow entry matches it and no deny entry does.
// Immutable after construction; thread-safe.
#pragma once

#include "framework/access_control.hpp"
#include "framework/text_glob.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexil {

// The URL in the form that a URL parser gives and that is matched and handed on: surrounding
// spaces and control characters removed, tabs and line breaks inside dropped, other spaces and
// control characters inside percent-encoded, the scheme in lower case. Nothing when it has no
// valid scheme.
std::optional<std::string> normalize_url(std::string_view url);

class UrlScope {
public:
    explicit UrlScope(const std::vector<const AccessScope*>& scopes);

    // The normal form of url when the scope allows it.
    std::optional<std::string> admit(std::string_view url) const;

private:
    std::vector<TextGlob> allow_;
    std::vector<TextGlob> deny_;
};

} // namespace vexil
