// The updater: reads a release manifest from the configured endpoints, offers a release only
// when its version is strictly newer than the running one, downloads its package and checks
// the package's minisign signature against the configured public key before handing it on,
// and installs it: an AppImage is replaced beside itself, a system package goes to its package
// tool through pkexec. It knows nothing of the application that uses it. Network and file work
// blocks: call it from blocking jobs. Thread-safe (an Updater is immutable once made).
//
// A manifest is a JSON object: "version" (a semantic version), "notes" (text, optional),
// "date" (text, optional), "url" (the package) and "signature" (Base64 of the package's
// minisign signature file).
#pragma once

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/semver.hpp"
#include "plugins/minisign.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vexil::plugins {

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

class Updater {
public:
    // From the "updater" settings: fails when the endpoints or the public key are unusable.
    static Result<Updater> create(const Json& settings, UpdaterEnvironment environment);

    void set_endpoints(std::vector<std::string> endpoints) { endpoints_ = std::move(endpoints); }

    // The release of the first endpoint that answers with a manifest, when it is newer than the
    // running version; none when it is not. Fails when no endpoint gives a manifest.
    Result<std::optional<UpdateRelease>> check() const;

    // The package, whose signature has been verified.
    Result<Bytes> download(const UpdateRelease& release, const DownloadProgress& progress) const;

    Status install(const Bytes& package) const;

private:
    Updater(std::vector<std::string> endpoints, MinisignKey key, SemVer current,
            UpdaterEnvironment environment);
    Result<UpdateRelease> fetch_manifest(const std::string& endpoint) const;

    std::vector<std::string> endpoints_;
    MinisignKey key_;
    SemVer current_;
    UpdaterEnvironment environment_;
};

// The updater plugin's contribution to the application's managed state: what updaters are
// made from. Present only when the updater is configured.
struct UpdaterService {
    Json settings;
    UpdaterEnvironment environment;

    Result<Updater> make() const { return Updater::create(settings, environment); }
};

} // namespace vexil::plugins
