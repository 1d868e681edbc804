/*
 * Turns the build's JSON text into a checked record, and that record into the folder where a
 * finished add-on is found. Text passes through parsing, the member types and then the value
 * rules, and failing at one stage ends the lookup with none. The last step looks only for the
 * marker on disk and does not hash the installed files again.
 */
#include "deskhost/host_addon_record.hpp"

#include "base/json.hpp"

#include <sys/stat.h>

namespace vexil::deskhost {

namespace {

bool is_ascii_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_hex_digit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Letters, digits, ".", "-" and "_", not beginning with "." (an empty name passes).
bool valid_file_name(std::string_view name) {
    // The emptiness test comes first because front() on an empty view is undefined. Refusing a
    // leading dot also refuses "..", and with "/" refused below, the name cannot leave its folder.
    if (!name.empty() && name.front() == '.') return false;
    for (unsigned char c : name)
        if (!is_ascii_alnum(c) && c != '.' && c != '-' && c != '_') return false;
    return true;
}

bool valid_digest(std::string_view digest) {
    // 32 bytes make 64 digits; host_addon_dir can then cut 16 from a validated digest.
    if (digest.size() != 64) return false;
    for (unsigned char c : digest)
        if (!is_hex_digit(c)) return false;
    return true;
}

// The three values of the record; none on a missing, repeated or mistyped member.
std::optional<Pinned> read_members(const Json& value) {
    // The order here fixes the indices 0, 1 and 2 used below.
    static const RecordField kFields[] = {{"file"}, {"sha256"}, {"size"}};
    auto found = record_fields(value, kFields, "Pinned");
    if (!found) return std::nullopt;
    const Json& file = *(*found)[0];
    const Json& sha256 = *(*found)[1];
    const Json& size = *(*found)[2];
    // A size of -1 or 1.5 is not an unsigned number, so it gives none.
    if (!file.is_string() || !sha256.is_string() || !size.is_number_unsigned()) return std::nullopt;
    return Pinned{file.get<std::string>(), sha256.get<std::string>(), size.get<std::uint64_t>()};
}

} // namespace

bool regular_file_at(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<Pinned> parse_pinned_host(std::string_view text) {
    auto value = parse_json(text);
    if (!value) return std::nullopt;
    auto pinned = read_members(*value);
    if (!pinned || !valid_file_name(pinned->file) || !valid_digest(pinned->sha256) ||
        pinned->size == 0)
        return std::nullopt;
    return pinned;
}

std::optional<Pinned> read_pinned_host(const DeskHostBuild& build) {
    return parse_pinned_host(build.pinned_text);
}

Result<fs::path> host_addon_dir(const PathResolver& paths, std::string_view digest) {
    auto data = paths.app_data_dir();
    if (!data) return data;
    // The digits keep their case, so "AB…" and "ab…" name different folders on a case-sensitive
    // file system.
    return *data / "host" / std::string(digest.substr(0, 16));
}

std::optional<fs::path> verified_host_dir(const DeskHostBuild& build, const PathResolver& paths) {
    const auto pinned = read_pinned_host(build);
    if (!pinned) return std::nullopt;
    auto dir = host_addon_dir(paths, pinned->sha256);
    if (!dir) return std::nullopt;
    if (!regular_file_at(*dir / kVerifiedMarker)) return std::nullopt;
    return *dir;
}

} // namespace vexil::deskhost
