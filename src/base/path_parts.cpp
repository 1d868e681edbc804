/*
 * Cuts, joins and normalises paths as plain text. normalize_lexically splits with path_components,
 * keeps or removes components on a stack, and puts the rest together with join_path_components.
 * The components are views into the caller's text, so that text must outlive them.
 */
#include "base/path_parts.hpp"

#include <algorithm>

namespace vexil {

namespace {

// The parts joined with "/"; a root component starts again from "/".
std::string join_path_components(const std::vector<std::string_view>& parts) {
    std::string base;
    for (std::string_view part : parts) {
        if (part == "/") {
            base = '/';
            continue;
        }
        if (!base.empty() && base.back() != '/') base += '/';
        base += part;
    }
    return base;
}

} // namespace

PathParts split_path(std::string_view path) {
    PathParts parts;
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path.empty() || path == "/") return parts;
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    parts.has_parent = true;
    if (slash != std::string_view::npos) {
        std::string_view parent = path.substr(0, slash);
        // Repeated slashes before the name go too: "/a//b/" is trimmed to "/a//b", its parent
        // shrinks from "/a/" to "/a", and the name is "b".
        while (parent.size() > 1 && parent.back() == '/')
            parent.remove_suffix(1);
        // The parent is empty when the only slash is the leading one, so "/a" gets the parent "/".
        parts.parent = parent.empty() ? "/" : std::string(parent);
    }
    if (last != "..") {
        parts.name = last;
        parts.has_name = true;
    }
    return parts;
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    if (!path.empty() && path.front() == '/') out.emplace_back("/");
    std::size_t i = 0;
    while (i < path.size()) {
        // With no further slash find returns npos; clamped to the size, it ends the last component
        // there and stops the loop.
        const std::size_t slash = std::min(path.find('/', i), path.size());
        if (slash > i) out.push_back(path.substr(i, slash - i));
        i = slash + 1;
    }
    return out;
}

std::string normalize_lexically(std::string_view path) {
    const auto parts = path_components(path);
    std::vector<std::string_view> kept;
    for (std::string_view c : parts) {
        if (c == ".") continue;
        if (c == "..") {
            // "a/../../b" loses "a", keeps the second ".." and gives "../b", while "/a/../../b"
            // gives "/b".
            if (!kept.empty() && kept.back() != ".." && kept.back() != "/")
                kept.pop_back();
            else if (kept.empty() || kept.back() == "..")
                kept.push_back(c);
            // A ".." right after the root is dropped.
            continue;
        }
        kept.push_back(c);
    }
    if (kept.empty()) return ".";
    return join_path_components(kept);
}

} // namespace vexil
