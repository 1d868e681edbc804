#include "base/path_parts.hpp"

namespace vexil {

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
        while (parent.size() > 1 && parent.back() == '/')
            parent.remove_suffix(1);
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

} // namespace vexil
