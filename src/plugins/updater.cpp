/*
 * Finds a newer release and fetches its package. create checks the settings and parses the key and
 * the running version once; check then asks the endpoints in order, each through fetch_manifest,
 * which fills in the URL, collects the body and has read_manifest validate it. The release that
 * check returns is the input of download, which gives back the package only after its signature
 * has matched the configured key. Failures travel as Result values.
 */
#include "plugins/updater.hpp"

#include "base/http_get.hpp"
#include "base/white_space.hpp"

#include <algorithm>
#include <sys/utsname.h>

namespace vexil::plugins {

namespace {

// A manifest is a few hundred bytes; anything past this is not one.
constexpr std::size_t kManifestLimit = 1 << 20;
// Caps at 256 MiB what download reserves on the strength of an announced length; beyond that the
// buffer grows as chunks arrive.
constexpr std::uint64_t kReserveLimit = 256 << 20;

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// Edits its own copy of the URL, one placeholder after the other: with target "linux" and arch
// "x86_64", "/{{target}}/{{arch}}" becomes "/linux/x86_64". The search resumes behind the inserted
// value, so a value that contains its own placeholder cannot make the loop endless.
std::string fill_template(std::string url, const UpdaterEnvironment& env) {
    const std::pair<std::string_view, const std::string&> fields[] = {
        {"{{target}}", env.target},
        {"{{arch}}", env.arch},
        {"{{current_version}}", env.current_version}};
    for (const auto& [name, value] : fields) {
        for (std::size_t at = url.find(name); at != std::string::npos;
             at = url.find(name, at + value.size()))
            url.replace(at, name.size(), value);
    }
    return url;
}

// A member of another type counts as absent: numeric "notes" are dropped, while a numeric
// "version" makes read_manifest fail.
std::optional<std::string> optional_text(const Json& manifest, const char* key) {
    const Json* v = json_member(manifest, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

Result<UpdateRelease> read_manifest(const std::string& text) {
    const auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return error("the update manifest is not a JSON object");
    UpdateRelease release;
    const auto version = optional_text(*parsed, "version");
    const auto url = optional_text(*parsed, "url");
    const auto signature = optional_text(*parsed, "signature");
    // check relies on this test: it dereferences the parsed version of a release without looking
    // again.
    if (!version || !parse_semver(*version))
        return error("the update manifest has no semantic \"version\"");
    if (!url || !(url->starts_with("https://") || url->starts_with("http://")))
        return error("the update manifest has no http(s) \"url\"");
    if (!signature) return error("the update manifest has no \"signature\"");
    return UpdateRelease{*version, optional_text(*parsed, "notes"), optional_text(*parsed, "date"),
                         *url, *signature};
}

} // namespace

bool updater_configured(const Json* settings) {
    const Json* key = settings != nullptr ? json_member(*settings, "pubkey") : nullptr;
    return key != nullptr && key->is_string() && !trim_white_space(key->get<std::string>()).empty();
}

// Maps the kernel's machine name to the one used in endpoint templates: "i586" becomes "i686",
// "armv7l" becomes "armv7" and "arm64" becomes "aarch64". Other names pass through unchanged.
std::string updater_arch() {
    utsname name{};
    if (::uname(&name) != 0) return "unknown";
    const std::string machine = name.machine;
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686")
        return "i686";
    if (machine.starts_with("armv7")) return "armv7";
    if (machine == "arm64") return "aarch64";
    return machine;
}

Result<Updater> Updater::create(const Json& settings, UpdaterEnvironment environment) {
    if (!updater_configured(&settings)) return error("the updater has no public key");
    // updater_configured has just shown that "pubkey" exists and is a string, so at and get cannot
    // throw here.
    auto key = parse_minisign_key(trim_white_space(settings.at("pubkey").get<std::string>()));
    if (!key) return std::move(key).take_error();
    std::vector<std::string> endpoints;
    // A missing list, or one that is not an array, leaves the endpoints empty without an error
    // here; check reports it unless set_endpoints has supplied some by then. An entry that is not
    // a string does fail.
    if (const Json* list = json_member(settings, "endpoints"); list && list->is_array()) {
        for (const Json& e : *list) {
            if (!e.is_string()) return error("the updater's endpoints must be URLs");
            endpoints.push_back(e.get<std::string>());
        }
    }
    // Must come before the environment is moved into the Updater below.
    const auto current = parse_semver(environment.current_version);
    if (!current) return error("the running version is not a semantic version");
    return Updater(std::move(endpoints), *key, *current, std::move(environment));
}

Updater::Updater(std::vector<std::string> endpoints, MinisignKey key, SemVer current,
                 UpdaterEnvironment environment)
    : endpoints_(std::move(endpoints)), key_(key), current_(std::move(current)),
      environment_(std::move(environment)) {}

Result<UpdateRelease> Updater::fetch_manifest(const std::string& endpoint) const {
    const std::string url = fill_template(endpoint, environment_);
    std::string body;
    Status fetched = http_get(
                         {url, {"Accept: application/json"}, environment_.user_agent},
                         [&](const HttpAnswerHead& head) -> Status {
                             if (is_success(head.status)) return {};
                             return error("the update manifest at " + url +
                                          " answered with status " + std::to_string(head.status));
                         },
                         [&](std::span<const std::uint8_t> chunk) -> Status {
                             // Tested before the append, so body never grows past the limit,
                             // whatever length the server announces.
                             if (body.size() + chunk.size() > kManifestLimit)
                                 return error("the update manifest at " + url + " is too large");
                             body.append(chunk.begin(), chunk.end());
                             return {};
                         })
                         .status();
    if (!fetched) return std::move(fetched).take_error();
    return read_manifest(body);
}

// An endpoint that fails is skipped, and its error is kept in case no later one succeeds. The
// first valid manifest settles the answer: if its version is not newer, the result is empty and
// the remaining endpoints are not asked.
Result<std::optional<UpdateRelease>> Updater::check() const {
    if (endpoints_.empty()) return error("the updater has no endpoints");
    Error last{};
    for (const std::string& endpoint : endpoints_) {
        auto release = fetch_manifest(endpoint);
        if (!release) {
            last = std::move(release).take_error();
            continue;
        }
        // Equal versions count as not newer: a program at 1.4.0 is offered 1.4.1, but neither
        // 1.4.0 nor 1.3.9.
        if (compare_semver(*parse_semver(release->version), current_) <= 0)
            return std::optional<UpdateRelease>();
        return std::optional<UpdateRelease>(std::move(*release));
    }
    return last;
}

Result<Bytes> Updater::download(const UpdateRelease& release,
                                const DownloadProgress& progress) const {
    // Parsed before the request, so that a malformed signature fails without a download.
    auto signature = parse_minisign_signature(release.signature);
    if (!signature) return std::move(signature).take_error();
    Bytes package;
    std::optional<std::uint64_t> total;
    Status fetched =
        http_get(
            {release.url, {"Accept: application/octet-stream"}, environment_.user_agent},
            [&](const HttpAnswerHead& head) -> Status {
                if (!is_success(head.status))
                    return error("Download request failed with status: " +
                                 std::to_string(head.status));
                total = head.content_length;
                // The announced length is the server's word; memory is reserved only within reason.
                if (total)
                    package.reserve(
                        static_cast<std::size_t>(std::min<std::uint64_t>(*total, kReserveLimit)));
                return {};
            },
            [&](std::span<const std::uint8_t> chunk) -> Status {
                package.insert(package.end(), chunk.begin(), chunk.end());
                // progress is called without a test for an empty function, so the caller must pass
                // one that can be called. It sees sizes only, not the bytes, which are still
                // unverified at this point.
                progress(chunk.size(), total);
                return {};
            })
            .status();
    if (!fetched) return std::move(fetched).take_error();
    // The signature covers the whole package, so it can be checked only once the last chunk is in.
    if (Status verified = verify_minisign(key_, *signature, package); !verified)
        return error("the update package failed its signature check: " + verified.error());
    return package;
}

} // namespace vexil::plugins
