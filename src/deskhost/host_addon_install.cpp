#include "deskhost/host_addon_install.hpp"

#include "base/atomic_file.hpp"
#include "base/json.hpp"
#include "base/random.hpp"
#include "base/read_file.hpp"
#include "base/sys_error.hpp"
#include "base/unique_fd.hpp"
#include "deskhost/host_addon_record.hpp"
#include "deskhost/host_addon_unpack.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <future>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace vexil::deskhost {

namespace {

constexpr std::string_view kManifestName = "bundle-manifest.json";

Error io_error(const std::error_code& ec) {
    return error(sys_error_text(ec.value()));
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
    const auto invalid = [](const std::string& why) {
        return error("Host manifest is invalid: " + why);
    };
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

// The file's digest: the one taken while this install wrote it (reading the file back would
// only give it again), else the file's own.
Result<std::string> unpacked_file_sha256(const fs::path& unpack_dir, const std::string& name,
                                         const UnpackedFiles* unpacked) {
    if (unpacked)
        if (const auto known = unpacked->digests.find(name); known != unpacked->digests.end())
            return known->second;
    return file_sha256_hex(unpack_dir / name);
}

} // namespace

Status list_host_files(const fs::path& root, const fs::path& current,
                       std::vector<std::string>& out) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(current, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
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

Status check_host_manifest(const fs::path& unpack_dir, const UnpackedFiles* unpacked) {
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
        auto actual = unpacked_file_sha256(unpack_dir, name, unpacked);
        if (!actual) return std::move(actual).take_error();
        if (*actual != digest) return error("Host file failed verification: " + name);
    }
    if (::chmod((unpack_dir / "node").c_str(), 0755) != 0) return error(last_sys_error_text());
    return {};
}

Status finish_host_install(const fs::path& unpack_dir, const std::string& digest,
                           const fs::path& addon_dir) {
    if (Status s = sync_tree(unpack_dir); !s) return s;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(digest.data());
    if (Status s = write_file_atomic((unpack_dir / std::string(kVerifiedMarker)).string(),
                                     {bytes, digest.size()});
        !s)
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

namespace {

// The host folder created and the archive unpacked into the unpack folder, stopping early once
// *stop turns true.
Status unpack_into_host_folder(const HostArchiveJob& job, const fs::path& unpack_dir,
                               UnpackedFiles& unpacked, const std::atomic<bool>& stop) {
    if (unpack_dir.empty()) return error("Invalid host folder");
    std::error_code ec;
    fs::create_directories(unpack_dir.parent_path(), ec);
    if (ec) return io_error(ec);
    return unpack_host_archive(job.download, unpack_dir, unpacked, &stop);
}

} // namespace

Status install_host_archive(const HostArchiveJob& job) {
    struct stat st {};
    if (::stat(job.download.c_str(), &st) != 0) return error(last_sys_error_text());
    if (static_cast<std::uint64_t>(st.st_size) != job.size)
        return error(std::string(kMismatchText));
    std::string expected = job.sha256;
    for (char& c : expected)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);

    // The archive's digest is computed beside the unpacking rather than before it, which would
    // add a whole read of the archive to the install. Nothing of an archive that fails it is
    // kept or trusted: the failure stops the unpacking at its next piece, it is the answer
    // whatever else went wrong, and the unpack folder is removed.
    std::atomic<bool> digest_failed{false};
    std::future<Result<std::string>> digest = std::async(std::launch::async, [&] {
        auto d = file_sha256_hex(job.download);
        if (!d || *d != expected) digest_failed = true;
        return d;
    });
    const fs::path host_dir = job.addon_dir.parent_path();
    const fs::path unpack_dir =
        host_dir.empty() ? fs::path() : host_dir / (".unpack-" + new_uuid_v4());
    UnpackedFiles unpacked;
    Status done = unpack_into_host_folder(job, unpack_dir, unpacked, digest_failed);
    if (auto d = digest.get(); !d)
        done = std::move(d).take_error();
    else if (*d != expected)
        done = error(std::string(kMismatchText));
    if (done) done = check_host_manifest(unpack_dir, &unpacked);
    if (done) done = finish_host_install(unpack_dir, job.sha256, job.addon_dir);
    std::error_code ec;
    if (!done && !unpack_dir.empty()) fs::remove_all(unpack_dir, ec);
    return done;
}

} // namespace vexil::deskhost
