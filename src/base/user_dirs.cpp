/*
 * Finds one folder entry, such as XDG_MUSIC_DIR, in a text file and turns its quoted value into a
 * path. The public lookup resolves the home and configuration folders, then passes them to the
 * variant that parses a given file line by line. Nothing is cached, so a changed file takes effect
 * at the next call.
 */
#include "base/user_dirs.hpp"

#include "base/paths.hpp"
#include "base/read_file.hpp"

#include <sstream>
#include <string>

namespace vexil {

namespace {

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

} // namespace

std::optional<std::filesystem::path> xdg_user_dir_in(const std::filesystem::path& file,
                                                     const std::filesystem::path& home,
                                                     std::string_view name) {
    auto text = read_whole_file(file);
    if (!text) return std::nullopt;
    const std::string key = "XDG_" + std::string(name) + "_DIR";
    std::optional<std::filesystem::path> found;
    std::istringstream lines(*text);
    for (std::string raw; std::getline(lines, raw);) {
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos || trim(line.substr(0, eq)) != key) continue;
        std::string_view value = trim(line.substr(eq + 1));
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        // With home /home/u, "$HOME/Music" gives /home/u/Music. A later usable entry replaces an
        // earlier one, while an unusable one leaves it in place.
        if (value == "$HOME")
            found = home;
        else if (value.starts_with("$HOME/"))
            found = home / std::string(value.substr(6));
        else if (value.starts_with("/"))
            found = std::filesystem::path(std::string(value));
    }
    return found;
}

std::optional<std::filesystem::path> xdg_user_dir(std::string_view name) {
    PathResolver resolver("");
    auto home = resolver.home_dir();
    auto config = resolver.config_home();
    if (!home || !config) return std::nullopt;
    return xdg_user_dir_in(*config / "user-dirs.dirs", *home, name);
}

} // namespace vexil
