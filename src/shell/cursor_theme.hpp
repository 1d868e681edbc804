// The KDE cursor theme bridge: on a KDE desktop, builds a private cursor theme "default" under
// the cache home whose cursors folder links each CSS cursor name that the user's theme lacks to
// the theme's file of a matching X11 name, and puts that folder first in XCURSOR_PATH. Every
// failure ends the bridge silently. Main thread only, while the process has one thread.
#pragma once

#include "shell/environment.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexil::shell {

namespace fs = std::filesystem;

struct CssCursorAlias {
    std::string_view css;
    std::vector<std::string_view> x11;
};

// The 34 CSS cursor names with their X11 names, in the order they are tried.
const std::vector<CssCursorAlias>& css_cursor_aliases();

// The first non-empty value of key in section of an INI text (rules in the .cpp), or none.
std::optional<std::string> read_ini_value(std::string_view text, std::string_view section,
                                          std::string_view key);

// The folders that hold icon and cursor themes, in lookup order, without duplicates.
std::vector<fs::path> icon_folders(const fs::path& home, const fs::path& data_home,
                                   std::string_view data_dirs);

// The "Inherits" value of the first system theme "default" that names one, or none.
std::optional<std::string> theme_inherits(const std::vector<fs::path>& folders);

// (CSS name, X11 name) for each row whose CSS name the theme lacks and one of whose X11 names
// it has, in table order.
std::vector<std::pair<std::string, std::string>>
find_cursor_alias(const std::vector<CssCursorAlias>& aliases, const fs::path& cursors_dir);

// The whole bridge; may set XCURSOR_PATH, never XCURSOR_THEME.
void bridge_cursor_theme(Environment& env);

} // namespace vexil::shell
