/*
 * Turns command-line arguments into a duplicate-free list of path strings. An argument that is
 * neither empty nor an option is tried as a file URL first, dropped if it looks like another URL,
 * and otherwise read as a plain path. existing_startup_paths then filters that list by stat, and
 * no state is kept between calls.
 */
#include "shell/startup_paths.hpp"

#include "base/path_parts.hpp"
#include "base/percent_decode.hpp"
#include "base/utf8.hpp"

#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace vexil::shell {

namespace {

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The path a file URL names, or none when the argument is no file URL or its path is empty or
// not UTF-8 once decoded.
std::optional<std::string> file_url_path(std::string_view arg) {
    // The bare prefix, 7 characters long, passes here and is turned away below as an empty rest.
    if (arg.size() <= 6 || !(arg.starts_with("file://") || arg.starts_with("FILE://")))
        return std::nullopt;
    std::string_view rest = arg.substr(7);
    if (rest.size() > 8 && rest.starts_with("localhost")) rest.remove_prefix(9);
    if (rest.empty()) return std::nullopt;
    // Query and fragment are cut before decoding, so an encoded "#" stays in the name: "/a%23b?x"
    // gives "/a#b".
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string path = percent_decode(rest);
    if (!is_valid_utf8(path)) return std::nullopt;
    if (path.size() > 2 && path[0] == '/' && is_ascii_letter(path[1]) && path[2] == ':')
        path.erase(0, 1);
    return path;
}

// A URL scheme: the first ":" at index 2 or later, after an ASCII letter and then only letters,
// digits, "+", "-" and ".".
bool has_url_scheme(std::string_view arg) {
    // A colon at index 1 is left to paths, so "C:x" has no scheme, while "mailto:x" has one and so
    // does a relative name such as "notes:1".
    const std::size_t colon = arg.find(':');
    if (colon == std::string_view::npos || colon < 2 || !is_ascii_letter(arg[0])) return false;
    for (char c : arg.substr(0, colon))
        if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

} // namespace

std::vector<std::string> resolve_startup_paths(const std::vector<std::string>& args,
                                               const std::string& cwd) {
    std::vector<std::string> out;
    for (const std::string& arg : args) {
        if (arg.empty() || arg[0] == '-') continue;
        std::string path;
        if (auto url_path = file_url_path(arg)) {
            path = std::move(*url_path);
        } else {
            // file_url_path also gives none for a file URL it cannot decode to UTF-8; the "://"
            // test drops that one here, so it never becomes a relative path.
            if (arg.find("://") != std::string::npos || has_url_scheme(arg)) continue;
            const std::filesystem::path joined =
                arg[0] == '/' ? std::filesystem::path(arg) : std::filesystem::path(cwd) / arg;
            path = lossy_utf8(normalize_lexically(joined.string()));
        }
        if (path.empty()) continue;
        bool seen = false;
        for (const std::string& p : out)
            seen = seen || p == path;
        if (!seen) out.push_back(std::move(path));
    }
    return out;
}

std::vector<std::string> existing_startup_paths(const std::vector<std::string>& args,
                                                const std::string& cwd) {
    std::vector<std::string> out;
    for (std::string& path : resolve_startup_paths(args, cwd)) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) out.push_back(std::move(path));
    }
    return out;
}

std::string current_folder_or_root() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return "/";
    return cwd.string();
}

} // namespace vexil::shell
