/*
 * Shows a path in the desktop's file manager by running helper programs and judging them by exit
 * status alone. The path is checked first, then sent as a URI in a D-Bus call; if that call fails,
 * a folder derived from the path goes to a list of openers until one succeeds. Nothing is kept
 * between calls.
 */
#include "files/reveal.hpp"

#include <array>
#include <sys/stat.h>
#include <vector>

#include "base/path_parts.hpp"
#include "base/spawn.hpp"
#include "files/path_scope.hpp"

namespace vexil::files {

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Whether the program, found through PATH, ran and exited with status 0.
bool succeeds(const std::string& name, const std::vector<std::string>& args) {
    const auto program = find_program(name, search_path_from_environment());
    if (!program) return false;
    const auto status = run_and_wait(*program, args);
    return status && *status == 0;
}

bool is_folder(const std::string& path) {
    struct ::stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// The cast to unsigned matters where char is signed: a byte above 0x7F would otherwise give a
// negative index into kHex. A space (0x20) becomes "%20". A comma becomes "%2C", which also keeps
// dbus-send from splitting the path into two array elements.
std::string file_uri(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    if (path.empty() || (path.front() != '/' && path.front() != '\\')) uri += '/';
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '/' || c == '\\')
            uri += '/';
        else if (unreserved(c))
            uri += ch;
        else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0x0F];
        }
    }
    return uri;
}

std::string reveal_fallback_target(const std::string& path) {
    std::string target = path;
    // A path whose status cannot be read counts as no folder, so its parent is tried.
    if (!is_folder(path)) {
        const PathParts parts = split_path(path);
        if (parts.has_parent && !parts.parent.empty()) target = parts.parent;
    }
    if (!target.empty() && target.front() == '-') target = "./" + target;
    return target;
}

Status reveal_in_file_manager(const std::string& path) {
    // Must precede stat, since c_str() would end at an embedded NUL and a different path would be
    // checked.
    if (auto nul = refuse_nul(path); !nul) return nul;
    struct ::stat st {};
    if (::stat(path.c_str(), &st) != 0) return error("путь не существует: " + path);
    if (succeeds("dbus-send",
                 {"--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                  "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                  "array:string:" + file_uri(path), "string:"}))
        return {};
    const std::string target = reveal_fallback_target(path);
    const std::array<std::pair<const char*, std::vector<std::string>>, 5> openers{
        {{"xdg-open", {target}},
         {"gio", {"open", target}},
         {"nautilus", {target}},
         {"dolphin", {target}},
         {"thunar", {target}}}};
    // A nonzero exit counts as failure, so the next opener runs.
    for (const auto& [name, args] : openers) {
        if (succeeds(name, args)) return {};
    }
    return error(path + ": не найден файловый менеджер (xdg-open/gio/nautilus/dolphin/thunar)");
}

} // namespace vexil::files
