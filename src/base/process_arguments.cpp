/*
 * Reads the process's own arguments and executable path from /proc/self, turning a failed read
 * into an empty result.
 */
#include "base/process_arguments.hpp"

#include "base/read_file.hpp"

namespace vexil {

std::vector<std::string> process_arguments() {
    auto read = read_whole_file("/proc/self/cmdline");
    const std::string all = read ? std::move(*read) : std::string();
    // Every argument, the last one included, ends in a NUL byte.
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        // Text without a final NUL still yields its last argument. "a\0\0b\0" gives "a", "" and
        // "b", as each search starts just past the previous NUL.
        if (end == std::string::npos) end = all.size();
        out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe;
}

} // namespace vexil
