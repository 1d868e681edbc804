#include "shell/utf8_file.hpp"

#include "base/atomic_file.hpp"
#include "base/read_file.hpp"

namespace vexil::shell {

bool is_valid_utf8(std::string_view text) {
    return lossy_utf8(text) == text;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
    auto text = vexil::read_whole_file(path);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

} // namespace vexil::shell
