/*
 * Turns a downloaded archive into the installed add-on folder. `install_host_archive` checks
 * length and digest, unpacks into a new folder beside the target, has `check_host_manifest`
 * compare that tree with its manifest, and lets `finish_host_install` write the marker and rename
 * the folder into place. The order matters: the marker is written only after the checks have
 * passed and the unpacked files are on the disk. A step that fails ends the chain, and the unpack
 * folder is then removed.
 */
#include "deskhost/addon/host_addon_install.hpp"

#include "base/atomic_file.hpp"
#include "base/file_tree.hpp"
#include "base/json.hpp"
#include "base/random.hpp"
#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "deskhost/addon/host_addon_unpack.hpp"
#include "deskhost/host_addon_record.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>

namespace vexil::deskhost {

namespace {

constexpr std::string_view kManifestName = "bundle-manifest.json";

Error io_error(int err) {
    return error(sys_error_text(err));
}

// Writes out the file system that holds dir (every file and folder unpacked into it included)
// in one call, so that nothing unpacked is lost to a crash once the marker that trusts it is
// written; one flush costs far less than one fsync per file.
Status sync_tree(const fs::path& dir, FileOps& ops) {
    // `syncfs` accepts a descriptor of anything on the file system, so the folder itself is
    // enough; O_DIRECTORY makes the open fail if the path is not a folder.
    OpsFd fd(ops, ops.open(dir.string(), O_RDONLY | O_DIRECTORY, 0));
    if (!fd || ops.syncfs(fd.get()) != 0) return error(last_sys_error_text());
    return {};
}

// The manifest's "files", in byte order; a name given twice keeps its last digest.
Result<std::map<std::string, std::string>> read_manifest(const std::string& text) {
    const auto invalid = [](const std::string& why) {
        return error("Host manifest is invalid: " + why);
    };
    auto value = parse_json(text);
    if (!value) return invalid(value.error());
    // The order here fixes the indexes below: 0 is "kind", 1 is "files".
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
                                         const UnpackedFiles* unpacked, FileOps& ops) {
    // The digests are keyed by the same relative names as the manifest. Without a map, or for a
    // name it lacks, the file is read from the disk.
    if (unpacked)
        if (const auto known = unpacked->digests.find(name); known != unpacked->digests.end())
            return known->second;
    return file_sha256_hex(unpack_dir / name, ops);
}

// Changes ASCII letters only, whatever the locale: 'A' is 65 and becomes 97, 'a'. That is enough
// for hexadecimal digits.
std::string lower_case(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return text;
}

} // namespace

// Walks the tree depth first and appends to `out` without clearing it, since the recursive calls
// share the one list. The order is whatever `list_dir` gives, so callers that need an order must
// sort. After an error the list may be partly filled.
Status list_host_files(const fs::path& root, const fs::path& current, std::vector<std::string>& out,
                       FileOps& ops) {
    std::vector<std::string> names;
    if (int e = list_dir(current.string(), names, ops)) return io_error(e);
    for (const std::string& name : names) {
        const fs::path entry = current / name;
        // `lstat` looks at a link itself and does not follow it, so a link ends in the refusal
        // below even when it points to a regular file.
        struct ::stat st {};
        if (ops.lstat(entry.string(), &st) != 0) return error(last_sys_error_text());
        if (S_ISREG(st.st_mode)) {
            // With root "/a/u", the entry "/a/u/web/index.html" becomes "web/index.html". An entry
            // outside root would begin with ".." and is refused.
            const fs::path relative = entry.lexically_relative(root);
            if (relative.empty() || *relative.begin() == "..") return error("prefix not found");
            out.push_back(lossy_utf8(relative.generic_string()));
        } else if (S_ISDIR(st.st_mode)) {
            if (Status s = list_host_files(root, entry, out, ops); !s) return s;
        } else {
            return error("Host files must not contain links or special files");
        }
    }
    return {};
}

Status check_host_manifest(const fs::path& unpack_dir, const UnpackedFiles* unpacked,
                           FileOps& ops) {
    std::string text;
    // Any failure to read the manifest, not only its absence, gives this message.
    if (read_whole_file((unpack_dir / std::string(kManifestName)).string(), text, ops) != 0)
        return error("Host archive has no manifest");
    auto files = read_manifest(text);
    if (!files) return fail(files);
    // Tested before the full comparison so that a missing essential file is named in the message.
    for (const char* name : {"node", "scripts/desktop-host.mjs", "web/index.html"})
        if (!files->count(name)) return error(std::string("Host archive is missing ") + name);

    std::vector<std::string> found;
    if (Status s = list_host_files(unpack_dir, unpack_dir, found, ops); !s) return s;
    // The manifest does not list itself, so its own name is taken out before comparing. Only the
    // one at the root goes; "web/bundle-manifest.json" would stay and have to be listed.
    std::erase(found, std::string(kManifestName));
    std::sort(found.begin(), found.end());
    // The sorted list and the map are both in byte order, so they can be compared side by side.
    // Passing both ends also compares the lengths: files {node, x} against a manifest of {node}
    // fail, and so does the reverse.
    if (!std::equal(found.begin(), found.end(), files->begin(), files->end(),
                    [](const std::string& a, const auto& b) { return a == b.first; }))
        return error("Host files do not match the manifest");

    for (const auto& [name, digest] : *files) {
        auto actual = unpacked_file_sha256(unpack_dir, name, unpacked, ops);
        if (!actual) return fail(actual);
        // Compared character by character, and the computed digests are lower-case, so the
        // manifest has to write its digests in lower case.
        if (*actual != digest) return error("Host file failed verification: " + name);
    }
    // Gives the program its execute permission whatever mode it was unpacked with. In an install
    // this precedes `sync_tree`, so the mode is flushed with the files.
    if (ops.chmod((unpack_dir / "node").string(), 0755) != 0) return error(last_sys_error_text());
    return {};
}

Status finish_host_install(const fs::path& unpack_dir, const std::string& digest,
                           const fs::path& addon_dir, FileOps& ops) {
    if (Status s = sync_tree(unpack_dir, ops); !s) return s;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(digest.data());
    if (Status s = write_file_atomic((unpack_dir / std::string(kVerifiedMarker)).string(),
                                     {bytes, digest.size()}, ops);
        !s)
        return s;
    // Puts the marker's folder entry on the disk before the folder gets its final name.
    if (int e = sync_dir(unpack_dir.string(), ops)) return io_error(e);
    struct ::stat st {};
    // A rename cannot replace a folder that still has contents, so an earlier installation under
    // this name has to go first.
    if (ops.stat(addon_dir.string(), &st) == 0) {
        if (int e = remove_all(addon_dir.string(), ops)) return io_error(e);
    }
    if (ops.rename(unpack_dir.string(), addon_dir.string()) != 0)
        return error(last_sys_error_text());
    // The new name is on the disk before anything (older versions above all) goes after it.
    if (int e = sync_dir(addon_dir.parent_path().string(), ops)) return io_error(e);
    return {};
}

Status install_host_archive(const HostArchiveJob& job, FileOps& ops) {
    struct ::stat st {};
    if (ops.stat(job.download.string(), &st) != 0) return error(last_sys_error_text());
    // The cheap test comes first: a file of the wrong length is refused without being hashed.
    if (static_cast<std::uint64_t>(st.st_size) != job.size)
        return error(std::string(kMismatchText));
    // Nothing of the archive is unpacked before it is known to be the one the record names.
    auto digest = job.download_sha256 ? Result<std::string>(*job.download_sha256)
                                      : file_sha256_hex(job.download, ops);
    if (!digest) return fail(digest);
    // Only the record's digest needs lowering; the other side is lower-case already.
    if (*digest != lower_case(job.sha256)) return error(std::string(kMismatchText));

    const fs::path host_dir = job.addon_dir.parent_path();
    // A bare relative name such as "addon" has no parent, so there would be no folder to unpack
    // beside it.
    if (host_dir.empty()) return error("Invalid host folder");
    if (int e = create_directories(host_dir.string(), ops)) return io_error(e);
    // Beside the add-on folder, so that the final rename stays within one parent folder, and with
    // a random part, so that leftovers of an earlier run do not collide with it.
    const fs::path unpack_dir = host_dir / (".unpack-" + new_uuid_v4());
    UnpackedFiles unpacked;
    Status done = unpack_host_archive(job.download, unpack_dir, unpacked, ops);
    if (done) done = check_host_manifest(unpack_dir, &unpacked, ops);
    if (done) done = finish_host_install(unpack_dir, job.sha256, job.addon_dir, ops);
    // The result is dropped so that the caller sees the first error. If the rename succeeded and
    // only the sync after it failed, the unpack name no longer exists and the installed folder
    // stays.
    if (!done) (void)remove_all(unpack_dir.string(), ops);
    return done;
}

} // namespace vexil::deskhost
