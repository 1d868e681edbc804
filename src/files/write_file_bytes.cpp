#include "files/write_file_bytes.hpp"

#include "base/atomic_file.hpp"
#include "base/raw_body.hpp"
#include "files/utf8_check.hpp"

namespace vexil::files {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

Status write_file_bytes(PathScope& scope, const Payload& body, const Headers& headers) {
    const auto bytes = invoke_body_bytes(body);
    if (!bytes) return error("write_file_bytes ожидает бинарное тело (ArrayBuffer/Uint8Array)");
    const Header* header = find_header(headers, "x-path");
    if (header == nullptr) return error("не задан заголовок x-path");
    if (!header_text_ok(header->value))
        return error("некорректный заголовок x-path: failed to convert header to a str");
    const std::string path = percent_decode(header->value);
    if (auto bad = find_utf8_error(path))
        return error("не удалось раскодировать x-path: " + utf8_error_text(*bad));
    if (path.empty()) return error("пустой путь в заголовке x-path");
    if (auto allowed = ensure_path_allowed(scope, path); !allowed) return allowed;
    if (auto written = write_file_atomic(path, bytes->span()); !written)
        return error(path + ": " + written.error());
    return {};
}

} // namespace vexil::files
