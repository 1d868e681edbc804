/*
 * Compares the page address as plain text with the two origin forms, without parsing it as a URL.
 */
#include "shell/media_permissions.hpp"

#include <string>

namespace vexil::shell {

namespace {

bool is_origin_of(std::string_view uri, std::string_view origin) {
    if (!uri.starts_with(origin)) return false;
    const std::string_view rest = uri.substr(origin.size());
    return rest.empty() || rest.front() == '/';
}

} // namespace

bool is_trusted_media_page(std::optional<std::string_view> uri, std::string_view app_scheme) {
    if (!uri || app_scheme.empty()) return false;
    const std::string custom = std::string(app_scheme) + "://localhost";
    const std::string http = "http://" + std::string(app_scheme) + ".localhost";
    return is_origin_of(*uri, custom) || is_origin_of(*uri, http);
}

} // namespace vexil::shell
