#include "files/write_file_bytes.hpp"

#include "base/atomic_file.hpp"
#include "base/open_real.hpp"
#include "base/percent_decode.hpp"
#include "base/raw_body.hpp"
#include "base/sys_error.hpp"
#include "base/utf8.hpp"

namespace vexil::files {

Status write_file_bytes(PathScope& scope, const Payload& body, const Headers& headers,
                        FileOps& ops) {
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
    auto target = admit_entry(scope, path);
    if (!target) return fail(target);
    // The file is made inside its folder's handle, reached without passing through any link:
    // a folder on the way swapped for a link after the check leads nowhere instead of outside.
    const UniqueFd folder = open_real_dirs(target->parent_path(), 0777);
    if (!folder) return error(path + ": " + last_sys_error_text());
    const std::string name = target->filename().string();
    if (auto written = write_file_atomic_at(folder.get(), name, bytes->span(), ops); !written)
        return error(path + ": " + written.error());
    return {};
}

} // namespace vexil::files
