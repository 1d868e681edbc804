/*
 * Drives the updater against a loopback HTTP server, with signatures made on the spot and files in
 * temporary folders. The fixture publishes a manifest and a package, and the tests then follow one
 * path: check reads the manifest and weighs its version, download fetches the package and verifies
 * its signature, and install puts the file in place or hands it to a package tool. Settings and
 * env_ are what Updater::create works from, so a test changes env_ before it calls make. Several
 * tests count directory entries at the end, since a refused or finished update must leave no
 * package file behind.
 */
#include "maintenance/updater.hpp"

#include "base/base64.hpp"
#include "support/file_content.hpp"
#include "support/loopback_http.hpp"
#include "support/minisign_signer.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vexil::maintenance {
namespace {

namespace fs = std::filesystem;
using vexil::testing::LoopbackHttpServer;
using vexil::testing::MinisignSigner;
using vexil::testing::read_file;
using vexil::testing::TempDir;
using vexil::testing::write_file;

// 29 bytes of text and 100000 of filler, 100029 in all. The tests take sizes and bounds from
// kPackage.size(), so the content may change without touching them.
const std::string kPackage = "a new release of the program\n" + std::string(100000, 'p');

// The signature goes in exactly as given, so a caller can pair a version with a signature made for
// another one.
std::string manifest(const std::string& version, const std::string& url,
                     const std::string& signature) {
    return dump_json(Json{{"version", version},
                          {"notes", "What is new"},
                          {"date", "2026-12-01"},
                          {"url", url},
                          {"signature", signature}});
}

// Counts the direct entries of dir without descending: a folder counts as one, whatever it holds.
std::size_t entries_in(const fs::path& dir) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// An updater of a loopback server, which speaks plain http: the settings let it through.
class UpdaterTest : public ::testing::Test {
protected:
    // Version 1.0.7 is the baseline that published versions are compared with, and arch fills the
    // {{arch}} part of the endpoint. Packages land in temp_ unless a test sets env_.install to an
    // AppImage.
    UpdaterTest() {
        env_.current_version = "1.0.7";
        env_.arch = "x86_64";
        env_.user_agent = "vexil-test/1.0.7";
        env_.temp_dir = temp_.path();
    }

    // Builds an updater from the current env_. A failed create is thrown, so that the test ends
    // there with the updater's own message.
    Updater make(const std::string& key, bool insecure_transport = true) const {
        Json settings{{"endpoints", {server_.url("/updates/{{target}}-{{arch}}.json")}},
                      {"pubkey", key}};
        // The setting is left out, not set to false, when insecure_transport is false: a strict
        // updater shows what happens by default.
        if (insecure_transport) settings["dangerousInsecureTransportProtocol"] = true;
        auto u = Updater::create(settings, env_);
        if (!u) throw std::runtime_error(u.error());
        return std::move(*u);
    }
    // A signature of the package that vouches for version.
    std::string signed_for(const std::string& version, bool legacy = false) const {
        // The trusted comment is a row of fields parted by tabs, such as "timestamp:1767225600"
        // and "version:1.1.0". The check reads the version from there and compares it with the
        // manifest's.
        return signer_.sign(kPackage, legacy, "timestamp:1767225600\tversion:" + version);
    }
    // Sets both routes anew, the package one included. A test that wants a different answer from
    // /pkg must therefore set it after publish; the manifest and its signature then stay as
    // published.
    void publish(const std::string& version, const std::string& signature) {
        server_.set("/updates/linux-x86_64.json",
                    {200, manifest(version, server_.url("/pkg"), signature)});
        server_.set("/pkg", {200, kPackage});
    }
    void publish(const std::string& version) { publish(version, signed_for(version)); }
    // Runs check and download as one step. A check that succeeds but offers nothing becomes the
    // error "no release", so a test that expects a particular download error cannot pass by
    // mistake when no update was found.
    Result<UpdatePackage> fetch(const Updater& updater,
                                std::vector<std::pair<std::size_t, Json>>* seen = nullptr) {
        auto found = updater.check();
        if (!found) return fail(found);
        if (!*found) return error("no release");
        return updater.download(**found, [&](std::size_t n, std::optional<std::uint64_t> total) {
            // An unknown total is stored as JSON null, which keeps it apart from a total of 0.
            if (seen) seen->push_back({n, total ? Json(*total) : Json(nullptr)});
        });
    }

    TempDir temp_;
    MinisignSigner signer_;
    LoopbackHttpServer server_;
    UpdaterEnvironment env_;
};

TEST(UpdaterConfigured, NeedsAPublicKeyThatIsNotBlank) {
    EXPECT_FALSE(updater_configured(nullptr));
    const Json empty = Json::object();
    EXPECT_FALSE(updater_configured(&empty));
    // Blank covers Unicode space too: the second key ends in an ideographic space and a line
    // break. Values that are not strings count as no key.
    for (const Json& key : {Json(""), Json(" \t\u3000\n"), Json(42), Json(nullptr)}) {
        const Json settings{{"pubkey", key}, {"endpoints", Json::array()}};
        EXPECT_FALSE(updater_configured(&settings)) << key;
    }
    // Blanks around a key do not make it blank, and endpoints are not needed for the answer.
    const Json padded{{"pubkey", " k "}};
    EXPECT_TRUE(updater_configured(&padded));
}

TEST_F(UpdaterTest, OffersOnlyAStrictlyNewerVersion) {
    const Updater updater = make(signer_.public_key());
    // The order is that of semantic versioning. 1.1.0-beta.1 is a pre-release but its 1.1.0 is
    // above 1.0.7; 1.0.7-rc.1 comes before 1.0.7; build metadata carries no rank, so 1.0.7+build.2
    // equals the current version.
    struct Case {
        const char* version;
        bool offered;
    } cases[] = {{"1.0.8", true},          {"1.1.0-beta.1", true}, {"1.0.7", false},
                 {"1.0.7+build.2", false}, {"1.0.7-rc.1", false},  {"1.0.6", false},
                 {"0.9.0", false}};
    for (const Case& c : cases) {
        publish(c.version);
        const auto found = updater.check();
        // Two layers are tested: the result says whether the check worked, the optional inside it
        // whether there is an update. An older version is a successful check with an empty
        // optional.
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found->has_value(), c.offered) << c.version;
        if (*found) {
            EXPECT_EQ((*found)->version, c.version);
            EXPECT_EQ((*found)->notes, "What is new");
        }
    }
    // The template was filled in, and the manifest asked for as JSON.
    const auto heads = server_.requests();
    ASSERT_FALSE(heads.empty());
    EXPECT_TRUE(heads[0].starts_with("GET /updates/linux-x86_64.json HTTP/1.1")) << heads[0];
    EXPECT_NE(heads[0].find("Accept: application/json"), std::string::npos);
    EXPECT_NE(heads[0].find("User-Agent: vexil-test/1.0.7"), std::string::npos);
}

TEST_F(UpdaterTest, ABadManifestFailsTheCheck) {
    const Updater updater = make(signer_.public_key());
    const std::string path = "/updates/linux-x86_64.json";
    server_.set(path, {500, "oops"});
    EXPECT_NE(updater.check().error().find("status 500"), std::string::npos);
    // In turn: no JSON, an array in place of the object, a version that is no version, a URL that
    // is not for the web, and a manifest without a signature.
    for (const char* body :
         {"not json", "[]", R"({"version":"one","url":"https://x/p","signature":"s"})",
          R"({"version":"2.0.0","url":"file:///etc/passwd","signature":"s"})",
          R"({"version":"2.0.0","url":"https://x/p"})"}) {
        server_.set(path, {200, body});
        EXPECT_FALSE(updater.check()) << body;
    }
}

TEST_F(UpdaterTest, TheNextEndpointAnswersWhenOneFails) {
    Updater updater = make(signer_.public_key());
    publish("1.2.0");
    // Nothing listens on a port that was just given back.
    int closed_port = 0;
    {
        LoopbackHttpServer gone;
        const std::string url = gone.url("/");
        closed_port = std::stoi(url.substr(url.rfind(':') + 1));
    }
    const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port) + "/m.json";
    // Two different failures come before the good endpoint, a path that was never published and a
    // refused connection, so both must let the search go on.
    updater.set_endpoints(
        {server_.url("/missing.json"), dead, server_.url("/updates/{{target}}-{{arch}}.json")});
    const auto found = updater.check();
    ASSERT_TRUE(found && *found) << (found ? "none" : found.error());
    EXPECT_EQ((*found)->version, "1.2.0");
    // When none answers, the last failure is the check's.
    updater.set_endpoints({server_.url("/missing.json"), dead});
    const auto failed = updater.check();
    ASSERT_FALSE(failed);
    // The dead endpoint stands last, so its connection error must be the one reported and not the
    // missing file's. Leaving out the first letter accepts "Connect" and "connect" alike.
    EXPECT_NE(failed.error().find("onnect"), std::string::npos) << failed.error();
}

TEST_F(UpdaterTest, DownloadsAPackageSignedInEitherFormWithProgress) {
    const Updater updater = make(signer_.public_key());
    for (bool legacy : {false, true}) {
        publish("1.1.0", signed_for("1.1.0", legacy));
        std::vector<std::pair<std::size_t, Json>> seen;
        const auto package = fetch(updater, &seen);
        ASSERT_TRUE(package) << package.error();
        EXPECT_EQ(fs::path(package->path()).parent_path(), temp_.path());
        EXPECT_EQ(read_file(package->path()), kPackage);
        // The progress callback gets the size of each new piece, not a running count: the pieces
        // must add up to the whole package, while the total stays the same from call to call.
        std::size_t sum = 0;
        for (const auto& [n, total] : seen) {
            sum += n;
            EXPECT_EQ(total, Json(kPackage.size()));
        }
        EXPECT_EQ(sum, kPackage.size());
    }
    const auto heads = server_.requests();
    // The package is the last thing asked for, so the last request carries the download's headers.
    EXPECT_NE(heads.back().find("Accept: application/octet-stream"), std::string::npos);
}

TEST_F(UpdaterTest, WithoutContentLengthTheTotalIsUnknown) {
    const Updater updater = make(signer_.public_key());
    publish("1.1.0");
    // The third member turns the Content-Length header off; the body stays the same.
    server_.set("/pkg", {200, kPackage, false});
    std::vector<std::pair<std::size_t, Json>> seen;
    ASSERT_TRUE(fetch(updater, &seen));
    // Without this the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(seen.empty());
    for (const auto& [n, total] : seen)
        EXPECT_TRUE(total.is_null());
}

TEST_F(UpdaterTest, RefusesWhatTheKeyDidNotSign) {
    const Updater updater = make(signer_.public_key());
    // The package changed after signing: refused, and its file is gone.
    publish("1.1.0");
    // Replaces the package alone. The manifest still carries the signature of kPackage, which the
    // extra byte no longer matches.
    server_.set("/pkg", {200, kPackage + "x"});
    EXPECT_NE(fetch(updater).error().find("signature"), std::string::npos);
    EXPECT_EQ(entries_in(temp_.path()), 0u);
    // Signed by another key.
    MinisignSigner other;
    // The comment names the same version as the manifest, so the check accepts it and the refusal
    // has to come from the key comparison in the download.
    publish("1.1.0", other.sign(kPackage, false, "version:1.1.0"));
    EXPECT_NE(fetch(updater).error().find("another key"), std::string::npos);
    // The trusted comment changed after signing.
    const auto sig = base64_decode(signed_for("1.0.8"));
    std::string text(sig->begin(), sig->end());
    // Both texts are 13 bytes long, so the rest of the signature stays where it was. The altered
    // comment now agrees with the manifest's 1.1.0 and gets past the check; the signature over the
    // comment is what gives the change away.
    text.replace(text.find("version:1.0.8"), 13, "version:1.1.0");
    publish("1.1.0",
            base64_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
    EXPECT_NE(fetch(updater).error().find("trusted comment"), std::string::npos);
    // Not a signature at all.
    publish("1.1.0", "bm90IGEgc2lnbmF0dXJl");
    EXPECT_FALSE(fetch(updater));
}

// A manifest is believed only as far as its signature vouches for it: a newer version number
// in front of an older signed package is a rollback, and is refused by the check.
struct ManifestCase {
    const char* name;
    std::string version; // what the manifest says
    std::string comment; // the signature's trusted comment
    std::string error;   // the check's failure
};
// GoogleTest finds this by its name and argument types and uses it to show the parameter in its
// messages.
void PrintTo(const ManifestCase& c, std::ostream* os) {
    *os << c.name;
}

class SignedVersions : public UpdaterTest, public ::testing::WithParamInterface<ManifestCase> {};

TEST_P(SignedVersions, TheCheckRefusesAVersionTheSignatureDoesNotVouchFor) {
    const Updater updater = make(signer_.public_key());
    // The signature itself is valid for the package in every case; what varies is how the
    // manifest's version and the signed comment relate.
    publish(GetParam().version, signer_.sign(kPackage, false, GetParam().comment));
    const auto found = updater.check();
    ASSERT_FALSE(found) << "offered " << (*found ? (*found)->version : "nothing");
    EXPECT_EQ(found.error(), GetParam().error);
}

// Build metadata has no rank when versions are ordered, yet here it must match: 1.1.0+2 is not
// what a signature for 1.1.0 vouches for. Two version fields count as none, since nothing says
// which one holds. The lambda turns name into part of the test's name, so a name takes letters,
// digits and underscores only and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignedVersions,
    ::testing::Values(
        ManifestCase{"OlderPackageUnderANewerVersion", "9.9.9", "timestamp:1\tversion:1.0.0",
                     "the update manifest offers version 9.9.9, but its signature is for "
                     "version 1.0.0"},
        ManifestCase{"BuildMetadataCounts", "1.1.0+2", "version:1.1.0",
                     "the update manifest offers version 1.1.0+2, but its signature is for "
                     "version 1.1.0"},
        ManifestCase{"CommentWithoutVersion", "1.1.0", "timestamp:1\tfile:Vexil.AppImage",
                     "the signature of the update names no version"},
        ManifestCase{"VersionNamedTwice", "1.1.0", "version:1.1.0 version:1.0.0",
                     "the signature of the update names no version"},
        ManifestCase{"VersionInProse", "1.1.0", "release version 1.1.0",
                     "the signature of the update names no version"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the settings' leave, plain http is fetched neither for the manifest nor for the
// package, and the check says so.
TEST_F(UpdaterTest, FetchesOverHttpsOnly) {
    const Updater strict = make(signer_.public_key(), false);
    publish("1.1.0");
    const auto endpoint = strict.check();
    ASSERT_FALSE(endpoint);
    EXPECT_EQ(endpoint.error(), "the update endpoint is not an https URL: " +
                                    server_.url("/updates/linux-x86_64.json"));
    // The refusal comes before any connection, so the server has seen no request.
    EXPECT_TRUE(server_.requests().empty());

    const Updater lenient = make(signer_.public_key());
    const auto package = lenient.check();
    ASSERT_TRUE(package && *package);
    // The strict updater would not get this far by itself, so the update found by the lenient one
    // is handed to it. The single request counted below is the lenient check's manifest.
    EXPECT_FALSE(strict.download(**package, [](std::size_t, std::optional<std::uint64_t>) {}));
    EXPECT_EQ(server_.requests().size(), 1u) << "the package was asked for over http";
}

TEST(MinisignComment, NamesItsVersionInOneField) {
    // A field ends at a tab or a blank and must begin with "version:", which rules out
    // "myversion:1.1.0". A second version field voids the answer even when both name the same
    // version.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"version:1.1.0", "1.1.0"},
        {"timestamp:1767225600\tfile:Vexil.AppImage\tversion:2.0.0-beta.1", "2.0.0-beta.1"},
        {"version:1.1.0 hashed", "1.1.0"},
        {"release 1.1.0", std::nullopt},
        {"myversion:1.1.0", std::nullopt},
        {"version:1.1.0\tversion:1.1.0", std::nullopt},
        {"", std::nullopt}};
    for (const auto& [comment, version] : cases)
        EXPECT_EQ(minisign_comment_version(comment), version) << comment;
}

// The package is bounded: an announced length above the bound is refused before any byte is
// written, and a body without one is cut off when it passes the bound; no file is left.
TEST_F(UpdaterTest, APackageAboveTheBoundIsRefused) {
    // One byte less than the package, so that the smallest possible excess is refused.
    env_.package_limit = kPackage.size() - 1;
    const Updater updater = make(signer_.public_key());
    for (bool announced : {true, false}) {
        publish("1.1.0");
        server_.set("/pkg", {200, kPackage, announced});
        std::vector<std::pair<std::size_t, Json>> seen;
        const auto package = fetch(updater, &seen);
        ASSERT_FALSE(package);
        EXPECT_EQ(package.error(), "the update package is larger than " +
                                       std::to_string(kPackage.size() - 1) + " bytes");
        if (announced) {
            // No progress call at all shows that the announced length alone was enough. Without
            // one, some pieces may be reported before the bound is passed, so nothing is asked of
            // seen then.
            EXPECT_TRUE(seen.empty());
        }
        EXPECT_EQ(entries_in(temp_.path()), 0u);
    }
    // The bound is inclusive: a package of exactly this size passes. A new updater is made for it
    // because env_ has changed.
    env_.package_limit = kPackage.size();
    publish("1.1.0");
    EXPECT_TRUE(fetch(make(signer_.public_key())));
}

TEST_F(UpdaterTest, AFailedDownloadNamesItsStatus) {
    const Updater updater = make(signer_.public_key());
    publish("1.1.0");
    server_.set("/pkg", {404, "gone"});
    EXPECT_EQ(fetch(updater).error(), "Download request failed with status: 404");
}

TEST_F(UpdaterTest, RefusesAKeyThatIsNotOne) {
    EXPECT_FALSE(Updater::create(Json{{"pubkey", "bm90IGEga2V5"}}, env_));
    EXPECT_FALSE(Updater::create(Json{{"pubkey", "   "}}, env_));
}

TEST_F(UpdaterTest, ReplacesAnAppImageBesideItself) {
    TempDir dir;
    const fs::path image = dir / "Vexil.AppImage";
    std::ofstream(image) << "old";
    // The old image is not executable, so the mode 0755 found at the end must come from the
    // install.
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
    env_.install = {InstallKind::app_image, image};
    const Updater updater = make(signer_.public_key());
    publish("1.1.0");
    auto package = fetch(updater);
    ASSERT_TRUE(package) << package.error();
    // The package waits beside the AppImage, so that the install is one rename.
    EXPECT_EQ(fs::path(package->path()).parent_path(), dir.path());
    EXPECT_EQ(read_file(image), "old");
    ASSERT_TRUE(updater.install(*package));
    EXPECT_EQ(read_file(image), kPackage);
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    // The mask keeps the permission bits and the set-id and sticky bits, and drops the file type.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // The image is the one entry left: the package file became the image and no second copy stays
    // beside it.
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST_F(UpdaterTest, AFailedReplacementLeavesTheOldFileAndNoPackageFile) {
    TempDir dir;
    // A folder in the AppImage's place cannot be renamed over.
    fs::create_directories(dir / "Vexil.AppImage" / "inside");
    env_.install = {InstallKind::app_image, dir / "Vexil.AppImage"};
    const Updater updater = make(signer_.public_key());
    publish("1.1.0");
    {
        // The block ends the package's life before the entries are counted, as its file goes away
        // with it.
        auto package = fetch(updater);
        ASSERT_TRUE(package) << package.error();
        const Status failed = updater.install(*package);
        EXPECT_TRUE(
            failed.error().starts_with("cannot replace " + (dir / "Vexil.AppImage").string()))
            << failed.error();
    }
    EXPECT_TRUE(fs::exists(dir / "Vexil.AppImage" / "inside"));
    EXPECT_EQ(entries_in(dir.path()), 1u);
    // With no install place given, the package still downloads to the temporary folder, but
    // install has nowhere to put it.
    env_.install = {};
    const Updater nowhere = make(signer_.public_key());
    auto package = fetch(nowhere);
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(nowhere.install(*package).error(),
              "this installation of the program cannot be updated in place");
}

// A system package goes to its tool through pkexec; the stub records what it was asked and
// what the package file held.
TEST_F(UpdaterTest, HandsASystemPackageToItsToolThroughPkexec) {
    TempDir dir;
    fs::create_directories(dir / "bin");
    const fs::path log = dir / "log";
    // The stub writes its arguments to the log, one a line, then appends the file named by the
    // third and exits with STUB_STATUS, or 0 when that is unset. For "dpkg -i FILE" the log holds
    // three lines and then the content of FILE.
    std::ofstream(dir / "bin" / "pkexec")
        << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << log.string() << "'\n"
        << "cat \"$3\" >> '" << log.string() << "'\nexit ${STUB_STATUS:-0}\n";
    fs::permissions(dir / "bin" / "pkexec", fs::perms::owner_all);
    env_.install = {InstallKind::system_package, {}};
    // The tool is looked up in this folder, so the stub is run and not the system's pkexec.
    env_.search_path = (dir / "bin").string();
    const Updater updater = make(signer_.public_key());
    // The package as the download leaves it in the temporary folder.
    const auto downloaded = [&](const std::string& content) {
        const std::string path = (temp_ / "vexil-update-test").string();
        write_file(path, content);
        return UpdatePackage(*env_.file_ops, path);
    };
    // The first bytes decide the kind of package, as the file name without an extension tells
    // nothing.
    const std::string deb = "!<arch>\ndebian-binary   data";
    {
        UpdatePackage package = downloaded(deb);
        ASSERT_TRUE(updater.install(package));
    }
    std::ifstream in(log);
    std::string tool, option, file, rest;
    std::getline(in, tool), std::getline(in, option), std::getline(in, file);
    rest.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(tool, "dpkg");
    EXPECT_EQ(option, "-i");
    // The file was given the ending .deb before the tool saw it. The empty folder checked below
    // shows that neither name is left.
    EXPECT_EQ(file, (temp_ / "vexil-update-test.deb").string());
    EXPECT_EQ(rest, deb);
    EXPECT_EQ(entries_in(temp_.path()), 0u);

    const std::string rpm = "\xed\xab\xee\xdb rpm";
    // The stub inherits the variable from the test process. It is unset right after the install,
    // so that later runs of the stub succeed again.
    setenv("STUB_STATUS", "1", 1);
    // Declared outside the block so that the error outlives the package, whose file must be gone
    // when the entries are counted.
    Status failed;
    {
        UpdatePackage package = downloaded(rpm);
        failed = updater.install(package);
    }
    unsetenv("STUB_STATUS");
    EXPECT_EQ(failed.error(), "rpm did not install the update (exit status 1)");
    EXPECT_EQ(entries_in(temp_.path()), 0u);
    UpdatePackage unknown = downloaded(std::string(10, '\0'));
    EXPECT_EQ(updater.install(unknown).error(),
              "the update package is neither a Debian nor an RPM package");
}

} // namespace
} // namespace vexil::maintenance
