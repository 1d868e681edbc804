#include "deskhost/host_addon_install.hpp"

#include "base/atomic_file.hpp"
#include "base/json.hpp"
#include "base/random.hpp"
#include "base/read_file.hpp"
#include "base/sys_error.hpp"
#include "base/unique_fd.hpp"
#include "deskhost/host_addon_brotli.hpp"
#include "deskhost/host_addon_record.hpp"
#include "deskhost/host_addon_tar.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace vexil::deskhost {

namespace {

constexpr std::string_view kManifestName = "bundle-manifest.json";

Error io_error(const std::error_code& ec) { return error(sys_error_text(ec.value())); }

// The entry's path below the unpack folder: its plain names, "." and empty pieces dropped;
// none for an empty path, a leading "/" or any "..".
std::optional<fs::path> safe_relative(std::string_view path) {
    if (path.empty() || path.front() == '/') return std::nullopt;
    fs::path out;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        const std::string_view piece = path.substr(at, slash - at);
        if (piece == "..") return std::nullopt;
        if (!piece.empty() && piece != ".") out /= std::string(piece);
        at = slash + 1;
    }
    return out;
}

Status write_all(int fd, const std::uint8_t* data, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return error(last_sys_error_text());
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return {};
}

Status unpack_file(TarReader& tar, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return io_error(ec);
    UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!out) return error(last_sys_error_text());
    std::uint8_t buf[8192];
    for (;;) {
        auto n = tar.read(buf, sizeof buf);
        if (!n) return std::move(n).take_error();
        if (*n == 0) return {};
        if (Status s = write_all(out.get(), buf, *n); !s) return s;
    }
}

Status sync_folder(const fs::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0) return error(last_sys_error_text());
    return {};
}

// Flushes the file system that holds dir (every file and folder unpacked into it included) in
// one call, so that nothing unpacked is lost to a crash once the marker that trusts it is
// written; one flush costs far less than one fsync per file.
Status sync_tree(const fs::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::syncfs(fd.get()) != 0) return error(last_sys_error_text());
    return {};
}

// The manifest's "files", in byte order; a name given twice keeps its last digest.
Result<std::map<std::string, std::string>> read_manifest(const std::string& text) {
    const auto invalid = [](const std::string& why) { return error("Host manifest is invalid: " + why); };
    auto value = parse_json(text);
    if (!value) return invalid(value.error());
    static const RecordField kFields[] = {{"kind"}, {"files"}};
    auto found = record_fields(*value, kFields, "Manifest");
    if (!found) return invalid(found.error());
    const Json& kind = *(*found)[0];
    const Json& files = *(*found)[1];
    if (!kind.is_string()) return invalid(invalid_type_text(kind, "a string"));
    if (!files.is_object()) return invalid(invalid_type_text(files, "a map"));
    std::map<std::string, std::string> out;
    for (const auto& [name, digest] : files.get_ref<const Json::object_t&>()) {
        if (!digest.is_string()) return invalid(invalid_type_text(digest, "a string"));
        out[name] = digest.get<std::string>();
    }
    if (kind.get_ref<const std::string&>() != "orvane-desktop-resources")
        return error("Host manifest is of an unexpected kind");
    return out;
}

} // namespace

Status unpack_host_archive(const fs::path& archive, const fs::path& unpack_dir) {
    UniqueFd in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return error(last_sys_error_text());
    BrotliFileSource plain(in.get());
    TarReader tar([&plain](std::uint8_t* buf, std::size_t len) { return plain.read(buf, len); });
    for (;;) {
        auto entry = tar.next();
        if (!entry) return error("Unreadable host archive: " + entry.error());
        if (!*entry) return {};
        const TarEntry& e = **entry;
        const auto relative = safe_relative(e.path);
        if (!relative) return error("Host archive has an unsafe path: " + e.path);
        const fs::path target = unpack_dir / *relative;
        if (e.type == '5') {
            std::error_code ec;
            fs::create_directories(target, ec);
            if (ec) return io_error(ec);
        } else if (e.type == '0' || e.type == '\0') {
            if (Status s = unpack_file(tar, target); !s) return s;
        } else {
            return error("Host archive has an unsupported entry: " + e.path);
        }
    }
}

Status list_host_files(const fs::path& root, const fs::path& current, std::vector<std::string>& out) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(current, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_regular_file(st)) {
            const fs::path relative = it->path().lexically_relative(root);
            if (relative.empty() || *relative.begin() == "..") return error("prefix not found");
            out.push_back(lossy_utf8(relative.generic_string()));
        } else if (fs::is_directory(st)) {
            if (Status s = list_host_files(root, it->path(), out); !s) return s;
        } else {
            return error("Host files must not contain links or special files");
        }
    }
    if (ec) return io_error(ec);
    return {};
}

Status check_host_manifest(const fs::path& unpack_dir) {
    auto text = read_whole_file(unpack_dir / std::string(kManifestName));
    if (!text) return error("Host archive has no manifest");
    auto files = read_manifest(*text);
    if (!files) return std::move(files).take_error();
    for (const char* name : {"node", "scripts/desktop-host.mjs", "web/index.html"})
        if (!files->count(name)) return error(std::string("Host archive is missing ") + name);

    std::vector<std::string> found;
    if (Status s = list_host_files(unpack_dir, unpack_dir, found); !s) return s;
    std::erase(found, std::string(kManifestName));
    std::sort(found.begin(), found.end());
    if (!std::equal(found.begin(), found.end(), files->begin(), files->end(),
                    [](const std::string& a, const auto& b) { return a == b.first; }))
        return error("Host files do not match the manifest");

    for (const auto& [name, digest] : *files) {
        auto actual = file_sha256_hex(unpack_dir / name);
        if (!actual) return std::move(actual).take_error();
        if (*actual != digest) return error("Host file failed verification: " + name);
    }
    if (::chmod((unpack_dir / "node").c_str(), 0755) != 0) return error(last_sys_error_text());
    return {};
}

Status finish_host_install(const fs::path& unpack_dir, const std::string& digest, const fs::path& addon_dir) {
    if (Status s = sync_tree(unpack_dir); !s) return s;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(digest.data());
    if (Status s = write_file_atomic((unpack_dir / std::string(kVerifiedMarker)).string(), {bytes, digest.size()}); !s)
        return s;
    if (Status s = sync_folder(unpack_dir); !s) return s;
    struct stat st {};
    if (::stat(addon_dir.c_str(), &st) == 0) {
        std::error_code ec;
        fs::remove_all(addon_dir, ec);
        if (ec) return io_error(ec);
    }
    if (::rename(unpack_dir.c_str(), addon_dir.c_str()) != 0) return error(last_sys_error_text());
    return sync_folder(addon_dir.parent_path());
}

Status install_host_archive(const HostArchiveJob& job) {
    struct stat st {};
    if (::stat(job.download.c_str(), &st) != 0) return error(last_sys_error_text());
    if (static_cast<std::uint64_t>(st.st_size) != job.size) return error(std::string(kMismatchText));
    auto digest = file_sha256_hex(job.download);
    if (!digest) return std::move(digest).take_error();
    std::string expected = job.sha256;
    for (char& c : expected)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (*digest != expected) return error(std::string(kMismatchText));

    const fs::path host_dir = job.addon_dir.parent_path();
    if (host_dir.empty()) return error("Invalid host folder");
    std::error_code ec;
    fs::create_directories(host_dir, ec);
    if (ec) return io_error(ec);
    const fs::path unpack_dir = host_dir / (".unpack-" + new_uuid_v4());
    Status done = unpack_host_archive(job.download, unpack_dir);
    if (done) done = check_host_manifest(unpack_dir);
    if (done) done = finish_host_install(unpack_dir, job.sha256, job.addon_dir);
    if (!done) fs::remove_all(unpack_dir, ec);
    return done;
}

} // namespace vexil::deskhost
