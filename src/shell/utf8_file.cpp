/*
 * Validates the text after reading all of it; a failed read and invalid UTF-8 give the same empty
 * result.
 */
#include "shell/utf8_file.hpp"

#include "base/read_file.hpp"
#include "base/utf8.hpp"

namespace vexil::shell {

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
    auto text = vexil::read_whole_file(path);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

} // namespace vexil::shell
