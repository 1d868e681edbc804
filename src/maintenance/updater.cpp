/*
 * Turns settings into an Updater, finds a release with it and fetches that release's package. A
 * check walks the endpoints in order and takes the first manifest that passes its tests, among
 * them that the signed comment names the same version. A download parses the release's signature
 * again, streams the package into a new file, flushes and closes it, then reads it back to check
 * the signature over its bytes. From its creation on the file belongs to an UpdatePackage, whose
 * destructor removes it on each early return.
 */
#include "maintenance/updater.hpp"

#include "base/atomic_file.hpp"
#include "base/http_get.hpp"
#include "base/random.hpp"
#include "base/sys_error.hpp"
#include "base/white_space.hpp"

#include <algorithm>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace vexil::maintenance {

namespace {

namespace fs = std::filesystem;

// A manifest is a few hundred bytes; anything past this is not one.
constexpr std::size_t kManifestLimit = 1 << 20;

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// The prefix is compared as written, so a scheme in capitals is refused.
bool allowed_scheme(std::string_view url, bool insecure_transport) {
    return url.starts_with("https://") || (insecure_transport && url.starts_with("http://"));
}

// Reads the last system error, so call it straight after the failed operation, before another one
// replaces that error.
std::string write_error_text() {
    return "cannot write the update package: " + last_sys_error_text();
}

// With target "linux", arch "x86_64" and version "1.4.0",
// "{{target}}-{{arch}}/{{current_version}}" becomes "linux-x86_64/1.4.0". A placeholder may occur
// several times or not at all.
std::string fill_template(std::string url, const UpdaterEnvironment& env) {
    const std::pair<std::string_view, const std::string&> fields[] = {
        {"{{target}}", env.target},
        {"{{arch}}", env.arch},
        {"{{current_version}}", env.current_version}};
    for (const auto& [name, value] : fields) {
        // The search goes on behind the inserted value, so a value that contains its own
        // placeholder cannot keep the loop running forever.
        for (std::size_t at = url.find(name); at != std::string::npos;
             at = url.find(name, at + value.size()))
            url.replace(at, name.size(), value);
    }
    return url;
}

// A member of another type counts as missing: a number under "notes" just drops the notes, while
// one under "version" makes the manifest fail.
std::optional<std::string> optional_text(const Json& manifest, const char* key) {
    const Json* v = json_member(manifest, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// The release a manifest offers, once its signature is known to vouch for its version.
Result<UpdateRelease> read_manifest(const std::string& text, const MinisignKey& key,
                                    bool insecure_transport) {
    const auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return error("the update manifest is not a JSON object");
    const auto version = optional_text(*parsed, "version");
    const auto url = optional_text(*parsed, "url");
    const auto signature = optional_text(*parsed, "signature");
    // Callers rely on this test: check() parses the version again and uses the result without
    // asking whether it parsed.
    if (!version || !parse_semver(*version))
        return error("the update manifest has no semantic \"version\"");
    if (!url || !allowed_scheme(*url, insecure_transport))
        return error("the update manifest has no https \"url\"");
    if (!signature) return error("the update manifest has no \"signature\"");
    auto parsed_signature = parse_minisign_signature(*signature);
    if (!parsed_signature) return fail(parsed_signature);
    // The comment's own signature is checked before a version is read from it. This says nothing
    // yet about the package's bytes, which verify_package covers after the download.
    if (Status signed_comment = verify_minisign_comment(key, *parsed_signature); !signed_comment)
        return fail(signed_comment);
    const auto vouched = minisign_comment_version(parsed_signature->trusted_comment);
    if (!vouched) return error("the signature of the update names no version");
    // Compared as text, not by precedence, so two spellings that rank equal, such as 1.2.0 and
    // 1.2.0+5, do not match.
    if (*vouched != *version)
        return error("the update manifest offers version " + *version +
                     ", but its signature is for version " + *vouched);
    return UpdateRelease{*version, optional_text(*parsed, "notes"), optional_text(*parsed, "date"),
                         *url, *signature};
}

} // namespace

bool updater_configured(const Json* settings) {
    const Json* key = settings != nullptr ? json_member(*settings, "pubkey") : nullptr;
    return key != nullptr && key->is_string() && !trim_white_space(key->get<std::string>()).empty();
}

std::string updater_arch() {
    utsname name{};
    // The fallback still goes into the endpoint templates, so the server is asked for an
    // architecture named "unknown".
    if (::uname(&name) != 0) return "unknown";
    const std::string machine = name.machine;
    // Different kernel names for one package architecture are folded together: "i586" gives
    // "i686", "armv7l" gives "armv7". Others, such as "x86_64", pass through unchanged.
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686")
        return "i686";
    if (machine.starts_with("armv7")) return "armv7";
    if (machine == "arm64") return "aarch64";
    return machine;
}

Result<Updater> Updater::create(const Json& settings, UpdaterEnvironment environment) {
    // This also guarantees that "pubkey" exists and is text, without which at() and get() in the
    // next step would throw.
    if (!updater_configured(&settings)) return error("the updater has no public key");
    auto key = parse_minisign_key(trim_white_space(settings.at("pubkey").get<std::string>()));
    if (!key) return fail(key);
    std::vector<std::string> endpoints;
    // A missing or non-array "endpoints" gives an empty list, which is no error here:
    // set_endpoints may still fill it, and check() refuses an empty one. A single entry that is
    // not text fails the whole creation.
    if (const Json* list = json_member(settings, "endpoints"); list && list->is_array()) {
        for (const Json& e : *list) {
            if (!e.is_string()) return error("the updater's endpoints must be URLs");
            endpoints.push_back(e.get<std::string>());
        }
    }
    // Parsed once here, so every Updater holds a version that releases can be compared with.
    const auto current = parse_semver(environment.current_version);
    if (!current) return error("the running version is not a semantic version");
    // Only the JSON value true turns this on; the text "true" or the number 1 leaves https
    // required.
    const Json* insecure = json_member(settings, "dangerousInsecureTransportProtocol");
    return Updater(std::move(endpoints), *key, *current, std::move(environment),
                   insecure != nullptr && insecure->is_boolean() && insecure->get<bool>());
}

Updater::Updater(std::vector<std::string> endpoints, MinisignKey key, SemVer current,
                 UpdaterEnvironment environment, bool insecure_transport)
    : endpoints_(std::move(endpoints)), key_(key), current_(std::move(current)),
      environment_(std::move(environment)), insecure_transport_(insecure_transport) {}

bool Updater::allowed_url(std::string_view url) const {
    return allowed_scheme(url, insecure_transport_);
}

Result<UpdateRelease> Updater::fetch_manifest(const std::string& endpoint) const {
    const std::string url = fill_template(endpoint, environment_);
    // Tested after the template is filled, since the finished URL is what gets fetched.
    if (!allowed_url(url)) return error("the update endpoint is not an https URL: " + url);
    std::string body;
    HttpGetRequest request{url, {"Accept: application/json"}, environment_.user_agent};
    request.https_only = !insecure_transport_;
    Status fetched = http_get(
                         request,
                         [&](const HttpAnswerHead& head) -> Status {
                             // The status is judged from the head, so the body of an error page is
                             // not taken for a manifest.
                             if (is_success(head.status)) return {};
                             return error("the update manifest at " + url +
                                          " answered with status " + std::to_string(head.status));
                         },
                         [&](std::span<const std::uint8_t> chunk) -> Status {
                             // Tested before appending, so body never grows past 1048576 bytes; a
                             // manifest of exactly that size still passes.
                             if (body.size() + chunk.size() > kManifestLimit)
                                 return error("the update manifest at " + url + " is too large");
                             body.append(chunk.begin(), chunk.end());
                             return {};
                         })
                         .status();
    if (!fetched) return fail(fetched);
    return read_manifest(body, key_, insecure_transport_);
}

// Later endpoints are a fallback for failures only. If the first fails and the second offers
// nothing newer, the answer is none and a third is not asked.
Result<std::optional<UpdateRelease>> Updater::check() const {
    if (endpoints_.empty()) return error("the updater has no endpoints");
    Error last{};
    for (const std::string& endpoint : endpoints_) {
        auto release = fetch_manifest(endpoint);
        if (!release) {
            // Each failure replaces the one before, so when all endpoints fail the caller sees the
            // error of the last.
            last = fail(release);
            continue;
        }
        // Equal counts as not newer: while 1.4.0 runs, 1.4.0 and 1.3.9 give none and 1.4.1 is
        // offered.
        if (compare_semver(*parse_semver(release->version), current_) <= 0)
            return std::optional<UpdateRelease>();
        return std::optional<UpdateRelease>(std::move(*release));
    }
    return last;
}

UpdatePackage::~UpdatePackage() {
    // The path is empty once the package has been moved from, so only the last owner removes the
    // file.
    if (path_.empty()) return;
    // Removal is a courtesy: a file system that throws (a test's model of a power loss) ends
    // the work where it stands, and a left file is what such an end leaves anyway.
    try {
        // An exception leaving a destructor would end the program, hence the catch around this
        // call.
        ops_->unlink(path_);
    } catch (...) {
    }
}

// Hands back two things: the open descriptor through fd, for writing, and the object that owns the
// file's name.
Result<UpdatePackage> Updater::create_package_file(OpsFd& fd) const {
    std::string path;
    const std::string unique = new_uuid_v4_hex();
    if (environment_.install.kind == InstallKind::app_image) {
        // Beside the AppImage, so that the install is one rename within its folder.
        const fs::path& target = environment_.install.app_image;
        // A bare file name has no parent path, and the package then goes to the current folder.
        const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        path = (folder /
                atomic_temp_name(target.filename().string(), static_cast<long>(::getpid()), unique))
                   .string();
    } else {
        path = (environment_.temp_dir / ("vexil-update-" + unique)).string();
    }
    FileOps& ops = *environment_.file_ops;
    // O_EXCL makes the open fail when the name already exists, so no existing file is written over
    // or followed through a link. Mode 0600 keeps the file to its owner.
    fd = OpsFd(ops, ops.open(path, O_WRONLY | O_CREAT | O_EXCL, 0600));
    // Returned before an UpdatePackage exists, so a file that could not be created here is not
    // removed either.
    if (!fd) return error(write_error_text());
    return UpdatePackage(ops, std::move(path));
}

// Reads the file back by its path instead of hashing the chunks as they arrive, so the check
// covers what was really written. The writer must have closed the file first.
Status Updater::verify_package(const std::string& path, const MinisignSignature& signature) const {
    FileOps& ops = *environment_.file_ops;
    OpsFd in(ops, ops.open(path, O_RDONLY, 0));
    if (!in) return error("cannot read the update package: " + last_sys_error_text());
    MinisignMessage message(signature);
    std::vector<std::uint8_t> buf(256 * 1024);
    for (;;) {
        // Zero bytes mark the end of the file; a last piece shorter than the 256 KiB buffer is
        // added like the others, by its real length.
        const ssize_t n = read_full(in.get(), buf.data(), buf.size(), ops);
        if (n < 0) return error("cannot read the update package: " + last_sys_error_text());
        if (n == 0) break;
        message.update({buf.data(), static_cast<std::size_t>(n)});
    }
    return message.verify(key_);
}

Result<UpdatePackage> Updater::download(const UpdateRelease& release,
                                        const DownloadProgress& progress) const {
    // Parsed before anything is created or fetched, so a malformed signature costs neither a file
    // nor a download.
    auto signature = parse_minisign_signature(release.signature);
    if (!signature) return fail(signature);
    if (!allowed_url(release.url))
        return error("the update package is not at an https URL: " + release.url);
    FileOps& ops = *environment_.file_ops;
    // Declared before package and so destroyed after it: on an early return the file's name is
    // removed first, then the descriptor is closed.
    OpsFd out(ops, -1);
    auto package = create_package_file(out);
    if (!package) return package;
    const std::uint64_t limit = environment_.package_limit;
    const auto too_large = [limit] {
        return error("the update package is larger than " + std::to_string(limit) + " bytes");
    };
    // Set from the head and read for each chunk, so it lives outside both callbacks. It stays
    // empty when the server announces no length.
    std::optional<std::uint64_t> total;
    std::uint64_t received = 0;
    HttpGetRequest request{
        release.url, {"Accept: application/octet-stream"}, environment_.user_agent};
    // A redirect may not lead to plain http either.
    request.https_only = !insecure_transport_;
    Status fetched = http_get(
                         request,
                         [&](const HttpAnswerHead& head) -> Status {
                             if (!is_success(head.status))
                                 return error("Download request failed with status: " +
                                              std::to_string(head.status));
                             total = head.content_length;
                             // An announced length over the limit ends the download before a byte
                             // is written.
                             if (total && *total > limit) return too_large();
                             return {};
                         },
                         [&](std::span<const std::uint8_t> chunk) -> Status {
                             // The announced length may be missing or wrong, so the bytes are
                             // counted too, and before the write: the file never holds more than
                             // limit bytes. With the default of 536870912, exactly that many still
                             // pass.
                             received += chunk.size();
                             if (received > limit) return too_large();
                             if (write_all(out.get(), chunk, ops) != 0)
                                 return error(write_error_text());
                             // Reported after the write, so progress counts only bytes handed to
                             // the file.
                             progress(chunk.size(), total);
                             return {};
                         })
                         .status();
    // Errors from the two callbacks arrive here as well; returning destroys package and with it
    // the partial file.
    if (!fetched) return fail(fetched);
    // The package is on the disk before an install can rename it into place.
    if (ops.fsync(out.get()) != 0 || out.close() != 0) return error(write_error_text());
    // Comes after the close because it opens the file anew by its path. On failure the complete
    // but unverified file is removed with package and does not reach the caller.
    if (Status verified = verify_package(package->path(), *signature); !verified)
        return error("the update package failed its signature check: " + verified.error());
    return package;
}

} // namespace vexil::maintenance
