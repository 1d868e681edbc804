/*
 * Turns a suggested file name into an unused path in the download folder. The name is cut to its
 * last component and split into stem and extension, and the joined path is probed with a growing
 * number until stat finds nothing there. Nothing is created; the caller receives only a path.
 */
#include "shell/downloads.hpp"

#include "base/user_dirs.hpp"

#include <string>
#include <sys/stat.h>

namespace vexil::shell {

namespace fs = std::filesystem;

namespace {

bool exists_following_links(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The media type text of a data: URL: between its first "/" and the first "," after it.
std::optional<std::string_view> data_url_type(std::string_view url) {
    if (!url.starts_with("data:")) return std::nullopt;
    const auto slash = url.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto comma = url.find(',', slash);
    if (comma == std::string_view::npos) return std::nullopt;
    return url.substr(slash + 1, comma - slash - 1);
}

} // namespace

fs::path download_folder() {
    if (auto dir = xdg_user_dir("DOWNLOAD")) return *dir;
    std::error_code ec;
    fs::path current = fs::current_path(ec);
    return ec ? fs::path() : current;
}

std::optional<fs::path> download_destination(const fs::path& folder, std::string_view suggested,
                                             std::string_view url) {
    if (const auto slash = suggested.rfind('/'); slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    // No file name: the destination would be the folder itself or one above it.
    if (suggested.empty() || suggested == "." || suggested == "..") return std::nullopt;

    // The split is at the first dot, so the number goes before a compound extension: "a.tar.gz"
    // becomes "a (1).tar.gz". Without a dot, npos makes the stem the whole name.
    const auto dot = suggested.find('.');
    std::string stem(suggested.substr(0, dot));
    const std::string extension(dot == std::string_view::npos ? "" : suggested.substr(dot));
    // For "data:image/png;base64,AAAA" the cut at the last slash can leave "png;base64,AAAA" as
    // the name, which would put the payload into the file name.
    if (auto type = data_url_type(url); type && stem.starts_with(std::string(*type) + ","))
        stem = "Unknown";

    fs::path candidate = folder / (stem + extension);
    for (unsigned long n = 1; exists_following_links(candidate); ++n)
        candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    return candidate;
}

} // namespace vexil::shell
