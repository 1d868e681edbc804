/*
 * Gives start-up code one interface to environment variables, backed either by the real process or
 * by a map. The filtered getters build on the virtual get, so both backings follow the same rules.
 */
#include "shell/environment.hpp"

#include "base/utf8.hpp"

#include <cstdlib>

namespace vexil::shell {

std::optional<std::string> Environment::non_empty(std::string_view name) const {
    auto value = get(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::optional<std::string> Environment::non_empty_utf8(std::string_view name) const {
    auto value = non_empty(name);
    if (!value || !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

std::optional<std::string> ProcessEnvironment::get(std::string_view name) const {
    // getenv needs a terminating NUL, which a string_view need not have, hence the temporary
    // string.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    // Copied at once, because a later setenv may invalidate the pointer.
    return std::string(value);
}

void ProcessEnvironment::set(std::string_view name, std::string_view value) {
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

std::optional<std::string> MapEnvironment::get(std::string_view name) const {
    // The map's transparent comparator lets find take the string_view without building a string.
    auto it = vars_.find(name);
    if (it == vars_.end()) return std::nullopt;
    return it->second;
}

void MapEnvironment::set(std::string_view name, std::string_view value) {
    vars_.insert_or_assign(std::string(name), std::string(value));
}

} // namespace vexil::shell
