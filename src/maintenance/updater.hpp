// The updater: reads a release manifest from the configured endpoints, offers a release only
// when its version is strictly newer than the running one and is the version its signature
// vouches for, streams its package to a file beside where it goes (within a size bound) and
// checks the package's minisign signature against the configured public key before handing it
// on, and installs it: an AppImage is replaced beside itself, a system package goes to its
// package tool through pkexec. Manifests and packages are fetched over https only. It knows
// nothing of the application that uses it. Network and file work blocks: call it from blocking
// jobs. Thread-safe (an Updater is immutable once made).
//
// A manifest is a JSON object: "version" (a semantic version), "notes" (text, optional),
// "date" (text, optional), "url" (the package, https) and "signature" (Base64 of the package's
// minisign signature file). The signature's trusted comment names the release's version in a
// field "version:" (see minisign_comment_version), so that a manifest cannot offer an older
// signed package under a newer version.
//
// The settings: "pubkey" (Base64 of the minisign public key file), "endpoints" (manifest URL
// templates) and "dangerousInsecureTransportProtocol" (true lets plain http through; only a
// test's loopback server has a use for it).
#pragma once

#include "base/file_ops.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/semver.hpp"
#include "maintenance/minisign.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexil::maintenance {

// Whether the updater settings (the plugin's "updater" entry, or null) hold a "pubkey" text
// that is not blank.
bool updater_configured(const Json* settings);

// How the running program was installed, which decides how a package is installed.
enum class InstallKind { app_image, system_package, none };

struct InstallTarget {
    InstallKind kind = InstallKind::none;
    // The AppImage file to replace.
    std::filesystem::path app_image;
};

// The largest package an updater takes unless told otherwise.
inline constexpr std::uint64_t kPackageLimit = std::uint64_t{512} << 20;

// What an updater needs of the system it runs on.
struct UpdaterEnvironment {
    std::string current_version;
    // Filled into the endpoint templates as "{{target}}" and "{{arch}}".
    std::string target = "linux";
    std::string arch;
    InstallTarget install;
    std::string user_agent;
    // Where pkexec is looked up.
    std::string search_path;
    // Where a system package waits for its package tool.
    std::filesystem::path temp_dir;
    // A longer package is refused as soon as its length is announced or exceeded.
    std::uint64_t package_limit = kPackageLimit;
    // The file system the package is written to and installed through.
    FileOps* file_ops = &real_file_ops();
};

// The processor architecture as the endpoint templates name it ("x86_64", "aarch64", ...).
std::string updater_arch();

struct UpdateRelease {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    std::string url;
    std::string signature;
};

// Called once per chunk of the package with its length and the announced total, if any.
using DownloadProgress = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

// A downloaded package whose signature has been verified, in a file of its own that is on the
// disk (fsynced): beside the AppImage it replaces, or in the temporary folder. The file goes
// with this object unless an install has moved it into place. One thread at a time.
class UpdatePackage {
public:
    UpdatePackage(FileOps& ops, std::string path) : ops_(&ops), path_(std::move(path)) {}
    UpdatePackage(UpdatePackage&& other) noexcept
        : ops_(other.ops_), path_(std::exchange(other.path_, {})) {}
    UpdatePackage& operator=(UpdatePackage&&) = delete;
    ~UpdatePackage();

    const std::string& path() const { return path_; }
    // The file has a new name, which it keeps; empty: it is no longer this object's to remove.
    void moved_to(std::string path) { path_ = std::move(path); }

private:
    FileOps* ops_;
    std::string path_;
};

class Updater {
public:
    // From the "updater" settings: fails when the endpoints or the public key are unusable.
    static Result<Updater> create(const Json& settings, UpdaterEnvironment environment);

    void set_endpoints(std::vector<std::string> endpoints) { endpoints_ = std::move(endpoints); }

    // The release of the first endpoint that answers with a manifest, when it is newer than the
    // running version; none when it is not. Fails when no endpoint gives a manifest.
    Result<std::optional<UpdateRelease>> check() const;

    // The package, whose signature has been verified.
    Result<UpdatePackage> download(const UpdateRelease& release,
                                   const DownloadProgress& progress) const;

    Status install(UpdatePackage& package) const;

private:
    Updater(std::vector<std::string> endpoints, MinisignKey key, SemVer current,
            UpdaterEnvironment environment, bool insecure_transport);
    Result<UpdateRelease> fetch_manifest(const std::string& endpoint) const;
    // Whether url may be fetched: https, or http when the settings let it through.
    bool allowed_url(std::string_view url) const;
    // A new file for the package, where its install wants it.
    Result<UpdatePackage> create_package_file(OpsFd& fd) const;
    // Whether the package file was signed by the key, as the release's signature says.
    Status verify_package(const std::string& path, const MinisignSignature& signature) const;

    std::vector<std::string> endpoints_;
    MinisignKey key_;
    SemVer current_;
    UpdaterEnvironment environment_;
    bool insecure_transport_ = false;
};

// The updater plugin's contribution to the application's managed state: what updaters are
// made from. Present only when the updater is configured.
struct UpdaterService {
    Json settings;
    UpdaterEnvironment environment;

    Result<Updater> make() const { return Updater::create(settings, environment); }
};

} // namespace vexil::maintenance
