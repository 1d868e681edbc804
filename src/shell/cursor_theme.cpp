/*
 * Gives a KDE user's cursor theme the CSS cursor names it lacks, by means of a generated theme of
 * symbolic links. bridge_cursor_theme drives everything: it checks the environment, reads the
 * theme name with read_ini_value, finds the theme through icon_folders and asks find_cursor_alias
 * which links are needed. Only then does it write to the cache folder, and setting XCURSOR_PATH
 * comes last. The other functions leave the environment as it is and pass their results on by
 * value or reference.
 */
#include "shell/cursor_theme.hpp"

#include "base/file_ops.hpp"
#include "base/utf8.hpp"
#include "shell/app_dirs.hpp"
#include "shell/utf8_file.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexil::shell {

namespace {

// stat follows links, so a link whose target is gone counts as absent.
bool status_readable(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The length of the white-space character that ends text, or 0. White space is the Unicode
// White_Space property, so a line's carriage return and a no-break space both count.
std::size_t trailing_space(std::string_view t) {
    // Whole encodings are compared because a last byte proves nothing: U+00A0 is C2 A0, but the
    // letter U+00E0 is C3 A0 and must stay. Each entry is two or three bytes long.
    static constexpr std::string_view kMultiByte[] = {
        "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
        "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
        "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
    if (t.empty()) return 0;
    const char c = t.back();
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    for (std::string_view s : kMultiByte)
        if (t.ends_with(s)) return s.size();
    return 0;
}

// Borrows the table of trailing_space: a prefix is one white-space character only when that
// function reports the prefix's full length. For "a" followed by a space, the two-byte prefix
// gives 1, not 2, so nothing is removed.
std::size_t leading_space(std::string_view t) {
    if (t.empty()) return 0;
    const char c = t.front();
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    // The longest White_Space encoding is three bytes; test each prefix as a whole text.
    for (std::size_t len = 2; len <= 3 && len <= t.size(); ++len)
        if (trailing_space(t.substr(0, len)) == len) return len;
    return 0;
}

std::string_view trim(std::string_view t) {
    // Each pass removes at least one byte and both helpers return 0 for empty text, so the loops
    // end even when the text is all white space.
    while (std::size_t n = leading_space(t))
        t.remove_prefix(n);
    while (std::size_t n = trailing_space(t))
        t.remove_suffix(n);
    return t;
}

// Path equality by components, so "a//b/" and "a/b" are one folder.
std::string component_key(const fs::path& path) {
    // "/a//b/" and "/a/./b" both give "/", "a", NUL, "b", NUL. The NUL keeps "a/b" apart from
    // "ab", as no file name can hold one. Symbolic links and ".." are not resolved, so two
    // spellings that differ in those stay distinct.
    std::string key = path.has_root_directory() ? "/" : "";
    for (const fs::path& part : path.relative_path()) {
        if (part.empty() || part == ".") continue;
        key += part.string();
        key += '\0';
    }
    return key;
}

fs::path home_or(const Environment& env, std::string_view variable, const fs::path& home,
                 const char* fallback) {
    if (auto value = env.non_empty(variable)) return *value;
    return home / fallback;
}

} // namespace

const std::vector<CssCursorAlias>& css_cursor_aliases() {
    // Order within a row is preference, since find_cursor_alias takes the first X11 name that the
    // theme has: "progress" falls back to "watch" only without "left_ptr_watch" and "half-busy".
    // The table is built on the first call and lives until the program ends, so the returned
    // reference stays valid.
    static const std::vector<CssCursorAlias> kTable = {
        {"default", {"left_ptr", "arrow", "top_left_arrow"}},
        {"pointer", {"hand2", "pointing_hand", "hand1", "hand"}},
        {"text", {"xterm", "ibeam"}},
        {"vertical-text", {"xterm", "ibeam"}},
        {"crosshair", {"cross", "tcross"}},
        {"cell", {"cross", "plus"}},
        {"grab", {"openhand", "hand1"}},
        {"grabbing", {"closedhand", "fleur"}},
        {"move", {"fleur", "size_all"}},
        {"all-scroll", {"fleur", "size_all"}},
        {"not-allowed", {"crossed_circle", "forbidden", "circle"}},
        {"no-drop", {"forbidden", "crossed_circle", "circle"}},
        {"help", {"question_arrow", "whats_this"}},
        {"wait", {"watch"}},
        {"progress", {"left_ptr_watch", "half-busy", "watch"}},
        {"context-menu", {"left_ptr"}},
        {"alias", {"left_ptr"}},
        {"copy", {"left_ptr"}},
        {"zoom-in", {"left_ptr"}},
        {"zoom-out", {"left_ptr"}},
        {"ew-resize", {"sb_h_double_arrow", "size_hor", "h_double_arrow"}},
        {"ns-resize", {"sb_v_double_arrow", "size_ver", "v_double_arrow"}},
        {"col-resize", {"split_h", "sb_h_double_arrow", "size_hor"}},
        {"row-resize", {"split_v", "sb_v_double_arrow", "size_ver"}},
        {"nesw-resize", {"size_bdiag", "fd_double_arrow"}},
        {"nwse-resize", {"size_fdiag", "bd_double_arrow"}},
        {"e-resize", {"right_side", "sb_h_double_arrow"}},
        {"w-resize", {"left_side", "sb_h_double_arrow"}},
        {"n-resize", {"top_side", "sb_v_double_arrow"}},
        {"s-resize", {"bottom_side", "sb_v_double_arrow"}},
        {"ne-resize", {"top_right_corner", "size_bdiag"}},
        {"sw-resize", {"bottom_left_corner", "size_bdiag"}},
        {"nw-resize", {"top_left_corner", "size_fdiag"}},
        {"se-resize", {"bottom_right_corner", "size_fdiag"}},
    };
    return kTable;
}

// Lines are split at line feeds and trimmed. A line beginning "[" is a header: every leading
// "[" and then every trailing "]" is removed, and the rest, untrimmed, is compared byte for
// byte. Inside the wanted section, a line "key = value" whose trimmed key matches gives its
// trimmed value; empty values are passed over. Comments get no special treatment.
std::optional<std::string> read_ini_value(std::string_view text, std::string_view section,
                                          std::string_view key) {
    bool inside = false;
    while (true) {
        // Without a further line feed, end is npos and substr takes the whole rest, so an
        // unterminated last line is still examined before the function returns.
        const std::size_t end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        if (line.starts_with('[')) {
            std::string_view name = line;
            while (name.starts_with('['))
                name.remove_prefix(1);
            while (name.ends_with(']'))
                name.remove_suffix(1);
            // Each header decides afresh, so another section ends the wanted one and a repeated
            // header opens it again. "[[Mouse]]" matches "Mouse", while "[ Mouse ]" leaves " Mouse
            // " and does not.
            inside = !name.empty() && name == section;
        } else if (inside) {
            // Only the first "=" splits the line: "a = b=c" has the key "a" and the value "b=c".
            const std::size_t eq = line.find('=');
            if (eq != std::string_view::npos && trim(line.substr(0, eq)) == key) {
                const std::string_view value = trim(line.substr(eq + 1));
                if (!value.empty()) return std::string(value);
            }
        }
        if (end == std::string_view::npos) return std::nullopt;
        text.remove_prefix(end + 1);
    }
}

std::vector<fs::path> icon_folders(const fs::path& home, const fs::path& data_home,
                                   std::string_view data_dirs) {
    // The user's own folders come first; bridge_cursor_theme takes the first folder that holds the
    // theme, so a copy there wins over a system one.
    std::vector<fs::path> candidates = {data_home / "icons", home / ".icons"};
    while (true) {
        const std::size_t colon = data_dirs.find(':');
        const std::string_view entry = data_dirs.substr(0, colon);
        // Empty entries are skipped: "/a::/b" adds /a/icons and /b/icons, where an empty entry
        // would have added the relative path "icons".
        if (!entry.empty()) candidates.push_back(fs::path(entry) / "icons");
        if (colon == std::string_view::npos) break;
        data_dirs.remove_prefix(colon + 1);
    }
    // Added even when data_dirs does not name /usr/share; when it does, the loop below drops the
    // second mention.
    candidates.push_back("/usr/share/icons");
    candidates.push_back("/usr/share/pixmaps");

    std::vector<fs::path> out;
    std::vector<std::string> seen;
    // The first mention keeps its place and spelling, so removing duplicates does not change the
    // lookup order.
    for (fs::path& folder : candidates) {
        std::string key = component_key(folder);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(std::move(key));
        out.push_back(std::move(folder));
    }
    return out;
}

std::optional<std::string> theme_inherits(const std::vector<fs::path>& folders) {
    for (const fs::path& folder : folders) {
        // A file that cannot be read, or that has no usable value, does not end the search; the
        // next folder is tried.
        auto text = read_utf8_file(folder / "default" / "index.theme");
        if (!text) continue;
        if (auto value = read_ini_value(*text, "Icon Theme", "Inherits")) return value;
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>>
find_cursor_alias(const std::vector<CssCursorAlias>& aliases, const fs::path& cursors_dir) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const CssCursorAlias& row : aliases) {
        // A cursor that the theme has under its CSS name needs no link.
        if (status_readable(cursors_dir / row.css)) continue;
        for (std::string_view x11 : row.x11) {
            if (status_readable(cursors_dir / x11)) {
                out.emplace_back(row.css, x11);
                // One match is enough, so a row yields at most one pair and its link name is
                // created once.
                break;
            }
        }
    }
    return out;
}

void bridge_cursor_theme(Environment& env) {
    const auto home_value = env.get("HOME");
    if (!home_value) return;
    const fs::path home = *home_value;
    const auto desktop = env.get("XDG_CURRENT_DESKTOP");
    if (!desktop || !is_valid_utf8(*desktop)) return;
    std::string upper = *desktop;
    // Only ASCII letters change, so the bytes of other characters stay intact. "ubuntu:kde"
    // becomes "UBUNTU:KDE" and passes the substring test below.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
    // A cursor path or theme that is already set in the environment takes precedence over the
    // bridge.
    if (upper.find("KDE") == std::string::npos || env.get("XCURSOR_PATH") ||
        env.get("XCURSOR_THEME"))
        return;

    const fs::path config_home = home_or(env, "XDG_CONFIG_HOME", home, ".config");
    const fs::path data_home = home_or(env, "XDG_DATA_HOME", home, ".local/share");
    const fs::path cache_home = home_or(env, "XDG_CACHE_HOME", home, ".cache");
    const std::string data_dirs =
        env.non_empty_utf8("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share");

    const auto rc = read_utf8_file(config_home / "kcminputrc");
    if (!rc) return;
    const auto theme = read_ini_value(*rc, "Mouse", "cursorTheme");
    // The name becomes a path component, so a "/" would make it span several folders. "default" is
    // left out because the generated theme has that name and would inherit from itself.
    if (!theme || theme->find('/') != std::string::npos || *theme == "default") return;

    const std::vector<fs::path> folders = icon_folders(home, data_home, data_dirs);
    fs::path cursors_dir;
    for (const fs::path& folder : folders) {
        // The theme must have a "cursors" folder here; a folder that holds only its icons is
        // passed over.
        if (is_folder(folder / *theme / "cursors")) {
            cursors_dir = folder / *theme / "cursors";
            break;
        }
    }
    if (cursors_dir.empty()) return;
    const auto pairs = find_cursor_alias(css_cursor_aliases(), cursors_dir);
    if (pairs.empty()) return;
    const auto inherits = theme_inherits(folders);

    const fs::path private_dir = cache_home / "the-vexil-cursors";
    std::error_code ec;
    // Starts afresh, as links left from an earlier run could point into another theme, and symlink
    // does not replace an existing name. If something could not be removed, the run still goes on.
    fs::remove_all(private_dir / "default", ec);
    if (!create_dir_tree(private_dir / "default" / "cursors")) return;

    // The chosen theme is inherited first, so its own cursors serve every name that has no link
    // here. The system default's parents follow: "Breeze" with inherited "Adwaita" gives
    // "Inherits=Breeze,Adwaita".
    const std::string index = "[Icon Theme]\nName=The Vexil: " + *theme +
                              " with CSS names\nInherits=" + *theme +
                              (inherits ? "," + *inherits : "") + "\n";
    const fs::path index_path = private_dir / "default" / "index.theme";
    const int fd = ::open(index_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    const bool written = write_all(fd, index) == 0;
    ::close(fd);
    if (!written) return;

    // Results are not checked: a link that cannot be made costs only that one name.
    for (const auto& [css, x11] : pairs)
        ::symlink((cursors_dir / x11).c_str(), (private_dir / "default" / "cursors" / css).c_str());

    // A folder holding ":" cannot be written into the list; then the variable is left alone.
    std::string joined = private_dir.string();
    if (joined.find(':') != std::string::npos) return;
    // The private folder already stands at the front of joined, so its "default" theme is found
    // before a system one. The ordinary folders must follow, because the inherited themes are
    // looked up there.
    for (const fs::path& folder : folders) {
        if (folder.string().find(':') != std::string::npos) return;
        joined.append(":").append(folder.string());
    }
    // The only change to the environment, made once the index and links are done; each earlier
    // return leaves the variable as it was.
    env.set("XCURSOR_PATH", joined);
}

} // namespace vexil::shell
