#include "files/write_file_bytes.hpp"

#include "base/atomic_file.hpp"
#include "base/percent_decode.hpp"
#include "base/raw_body.hpp"
#include "files/utf8_check.hpp"

namespace vexil::files {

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
