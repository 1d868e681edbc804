/*
 * Runs the updater against a loopback HTTP server: a test publishes a manifest and a package
 * signed with the fixture's key, and the updater checks for a release, downloads it and verifies
 * its signature. Tests of failures publish a good release first and then replace one response, so
 * that the rest of the path still works. The install tests skip the server and pass bytes straight
 * to install(), with temporary folders and a stub tool in place of the real system. They fill in
 * env_ before calling make(), which hands it to the updater.
 */
#include "plugins/updater.hpp"

#include "base/base64.hpp"
#include "support/loopback_http.hpp"
#include "support/minisign_signer.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace vexil::plugins {
namespace {

namespace fs = std::filesystem;
using vexil::testing::LoopbackHttpServer;
using vexil::testing::MinisignSigner;
using vexil::testing::TempDir;

// 100029 bytes: a line of 29 and then the filler. Progress counts are summed against this size.
const std::string kPackage = "a new release of the program\n" + std::string(100000, 'p');

std::string manifest(const std::string& version, const std::string& url,
                     const std::string& signature) {
    return dump_json(Json{{"version", version},
                          {"notes", "What is new"},
                          {"date", "2026-12-01"},
                          {"url", url},
                          {"signature", signature}});
}

class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest() {
        env_.current_version = "1.0.7";
        env_.arch = "x86_64";
        env_.user_agent = "vexil-test/1.0.7";
    }

    // The server's URL for the template becomes /updates/linux-x86_64.json with the arch set
    // above, the path publish() fills. A refused key throws, which fails the test at once; tests
    // that expect a refusal call Updater::create themselves.
    Updater make(const std::string& key) const {
        auto u =
            Updater::create(Json{{"endpoints", {server_.url("/updates/{{target}}-{{arch}}.json")}},
                                 {"pubkey", key}},
                            env_);
        if (!u) throw std::runtime_error(u.error());
        return std::move(*u);
    }
    // Sets the manifest and the package together. A test that wants a different package response
    // must set /pkg after this call, or it is overwritten with kPackage. The signature is not
    // checked here, so a wrong one can be published on purpose.
    void publish(const std::string& version, const std::string& signature) {
        server_.set("/updates/linux-x86_64.json",
                    {200, manifest(version, server_.url("/pkg"), signature)});
        server_.set("/pkg", {200, kPackage});
    }
    // Check and download in one go. A failed check passes its error on, and a check that offers
    // nothing becomes the error "no release", so a caller sees one result for both steps. When
    // seen is given, it gets one entry per progress call, with a JSON null where the total is
    // unknown.
    Result<Bytes> fetch(const Updater& updater,
                        std::vector<std::pair<std::size_t, Json>>* seen = nullptr) {
        auto found = updater.check();
        if (!found) return std::move(found).take_error();
        if (!*found) return error("no release");
        return updater.download(**found, [&](std::size_t n, std::optional<std::uint64_t> total) {
            if (seen) seen->push_back({n, total ? Json(*total) : Json(nullptr)});
        });
    }

    MinisignSigner signer_;
    LoopbackHttpServer server_;
    UpdaterEnvironment env_;
};

TEST(UpdaterConfigured, NeedsAPublicKeyThatIsNotBlank) {
    EXPECT_FALSE(updater_configured(nullptr));
    const Json empty = Json::object();
    EXPECT_FALSE(updater_configured(&empty));
    // Blank includes the ideographic space U+3000, not just ASCII whitespace. A number or null is
    // not a key either, and counts as unconfigured instead of raising an error.
    for (const Json& key : {Json(""), Json(" \t\u3000\n"), Json(42), Json(nullptr)}) {
        const Json settings{{"pubkey", key}, {"endpoints", Json::array()}};
        EXPECT_FALSE(updater_configured(&settings)) << key;
    }
    // Only blankness is tested here: " k " is no usable key and there are no endpoints, yet the
    // updater counts as configured.
    const Json padded{{"pubkey", " k "}};
    EXPECT_TRUE(updater_configured(&padded));
}

// Semantic version order against 1.0.7: 1.1.0-beta.1 is newer because 1.1.0 is, 1.0.7-rc.1 comes
// before 1.0.7, and build metadata such as +build.2 does not count.
TEST_F(UpdaterTest, OffersOnlyAStrictlyNewerVersion) {
    const Updater updater = make(signer_.public_key());
    struct Case {
        const char* version;
        bool offered;
    } cases[] = {{"1.0.8", true},          {"1.1.0-beta.1", true}, {"1.0.7", false},
                 {"1.0.7+build.2", false}, {"1.0.7-rc.1", false},  {"1.0.6", false},
                 {"0.9.0", false}};
    for (const Case& c : cases) {
        publish(c.version, signer_.sign(kPackage));
        const auto found = updater.check();
        ASSERT_TRUE(found) << found.error();
        // The outer result tells whether the check worked, the inner optional whether there is a
        // release to offer. An old version is a successful check with an empty optional.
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
    // In turn: no JSON, JSON that is not an object, a version that does not parse, a URL that is
    // not HTTP, and a missing signature.
    for (const char* body :
         {"not json", "[]", R"({"version":"one","url":"http://x/p","signature":"s"})",
          R"({"version":"2.0.0","url":"file:///etc/passwd","signature":"s"})",
          R"({"version":"2.0.0","url":"http://x/p"})"}) {
        server_.set(path, {200, body});
        EXPECT_FALSE(updater.check()) << body;
    }
}

TEST_F(UpdaterTest, TheNextEndpointAnswersWhenOneFails) {
    Updater updater = make(signer_.public_key());
    publish("1.2.0", signer_.sign(kPackage));
    // Nothing listens on a port that was just given back.
    int closed_port = 0;
    {
        LoopbackHttpServer gone;
        const std::string url = gone.url("/");
        // The last colon is the one before the port, and stoi stops at the slash after the digits.
        closed_port = std::stoi(url.substr(url.rfind(':') + 1));
    }
    const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port) + "/m.json";
    // Two kinds of failure come before the good endpoint: a path the server was never given, and a
    // refused connection. Neither may end the check.
    updater.set_endpoints(
        {server_.url("/missing.json"), dead, server_.url("/updates/{{target}}-{{arch}}.json")});
    const auto found = updater.check();
    ASSERT_TRUE(found && *found) << (found ? "none" : found.error());
    EXPECT_EQ((*found)->version, "1.2.0");
    // When none answers, the last failure is the check's.
    updater.set_endpoints({server_.url("/missing.json"), dead});
    const auto failed = updater.check();
    ASSERT_FALSE(failed);
    // The dead port was asked last, so its connection error is reported and not the missing
    // path's. Leaving out the first letter matches both "Connect" and "connect".
    EXPECT_NE(failed.error().find("onnect"), std::string::npos) << failed.error();
}

TEST_F(UpdaterTest, DownloadsAPackageSignedInEitherFormWithProgress) {
    const Updater updater = make(signer_.public_key());
    for (bool legacy : {false, true}) {
        publish("1.1.0", signer_.sign(kPackage, legacy));
        std::vector<std::pair<std::size_t, Json>> seen;
        const auto package = fetch(updater, &seen);
        ASSERT_TRUE(package) << package.error();
        EXPECT_EQ(std::string(package->begin(), package->end()), kPackage);
        std::size_t sum = 0;
        // Each call reports the bytes of its own piece, not a running sum, so the pieces must add
        // up to the package. The total stays the same throughout.
        for (const auto& [n, total] : seen) {
            sum += n;
            EXPECT_EQ(total, Json(kPackage.size()));
        }
        EXPECT_EQ(sum, kPackage.size());
    }
    const auto heads = server_.requests();
    // The package is fetched after the manifest, so the last request is the download.
    EXPECT_NE(heads.back().find("Accept: application/octet-stream"), std::string::npos);
}

TEST_F(UpdaterTest, WithoutContentLengthTheTotalIsUnknown) {
    const Updater updater = make(signer_.public_key());
    publish("1.1.0", signer_.sign(kPackage));
    // The third value leaves out the Content-Length header; the body is unchanged.
    server_.set("/pkg", {200, kPackage, false});
    std::vector<std::pair<std::size_t, Json>> seen;
    ASSERT_TRUE(fetch(updater, &seen));
    // Without this the loop below would pass even if no progress had been reported.
    ASSERT_FALSE(seen.empty());
    for (const auto& [n, total] : seen)
        EXPECT_TRUE(total.is_null());
}

TEST_F(UpdaterTest, RefusesWhatTheKeyDidNotSign) {
    const Updater updater = make(signer_.public_key());
    // The package changed after signing.
    publish("1.1.0", signer_.sign(kPackage));
    // The manifest still carries the signature of kPackage, while the server now gives one byte
    // more.
    server_.set("/pkg", {200, kPackage + "x"});
    EXPECT_NE(fetch(updater).error().find("signature"), std::string::npos);
    // Signed by another key.
    MinisignSigner other;
    publish("1.1.0", other.sign(kPackage));
    // A different key gets its own message, apart from that of a changed package.
    EXPECT_NE(fetch(updater).error().find("another key"), std::string::npos);
    // The trusted comment changed after signing.
    const auto sig = base64_decode(signer_.sign(kPackage, false, "release 1.1.0"));
    // The published signature is the base64 of a whole minisign text, so it is decoded, edited and
    // encoded again. Both comments are 13 characters long, and the package and its own signature
    // stay valid: only the signature over the trusted comment can fail.
    std::string text(sig->begin(), sig->end());
    text.replace(text.find("release 1.1.0"), 13, "release 9.9.9");
    publish("1.1.0",
            base64_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
    EXPECT_NE(fetch(updater).error().find("trusted comment"), std::string::npos);
    // Not a signature at all.
    publish("1.1.0", "bm90IGEgc2lnbmF0dXJl");
    EXPECT_FALSE(fetch(updater));
}

TEST_F(UpdaterTest, AFailedDownloadNamesItsStatus) {
    const Updater updater = make(signer_.public_key());
    publish("1.1.0", signer_.sign(kPackage));
    // The manifest is still served, so the check succeeds and the error comes from the download.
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
    // Starts without any execute bit, so the 0755 found below must come from the installation.
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
    env_.install = {InstallKind::app_image, image};
    const Updater updater = make(signer_.public_key());
    ASSERT_TRUE(updater.install(Bytes(kPackage.begin(), kPackage.end())));
    std::ifstream in(image, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kPackage);
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the special bits, so a stray setuid bit would
    // fail too.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // One entry, the image itself: no temporary file stays beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(UpdaterTest, AFailedReplacementLeavesTheOldFileAndNoTemporaryFile) {
    TempDir dir;
    // A folder in the AppImage's place cannot be renamed over.
    fs::create_directories(dir / "Vexil.AppImage" / "inside");
    env_.install = {InstallKind::app_image, dir / "Vexil.AppImage"};
    EXPECT_FALSE(make(signer_.public_key()).install(Bytes(10, 1)));
    EXPECT_TRUE(fs::exists(dir / "Vexil.AppImage" / "inside"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    // With no kind of installation named, install() has nothing to replace and must fail.
    env_.install = {};
    EXPECT_FALSE(make(signer_.public_key()).install(Bytes(10, 1)));
}

// A system package goes to its tool through pkexec; the stub records what it was asked and
// what the package file held.
TEST_F(UpdaterTest, HandsASystemPackageToItsToolThroughPkexec) {
    TempDir dir;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "tmp");
    const fs::path log = dir / "log";
    // The stub writes its arguments one per line and then appends the file named by the third, the
    // package. It exits with STUB_STATUS, or 0 when that is unset. The stream is a temporary, so
    // the script is closed before it is run.
    std::ofstream(dir / "bin" / "pkexec")
        << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << log.string() << "'\n"
        << "cat \"$3\" >> '" << log.string() << "'\nexit ${STUB_STATUS:-0}\n";
    fs::permissions(dir / "bin" / "pkexec", fs::perms::owner_all);
    env_.install = {InstallKind::system_package, {}};
    // The search path holds just the stub's folder, so the system's own pkexec is not found.
    env_.search_path = (dir / "bin").string();
    env_.temp_dir = dir / "tmp";
    const Updater updater = make(signer_.public_key());
    // install() gets only bytes, so their beginning has to tell which tool and file ending to use.
    const std::string deb = "!<arch>\ndebian-binary   data";
    ASSERT_TRUE(updater.install(Bytes(deb.begin(), deb.end())));
    std::ifstream in(log);
    std::string tool, option, file, rest;
    // Reads in the order the stub wrote: three argument lines, then the package's bytes up to the
    // end of the log.
    std::getline(in, tool), std::getline(in, option), std::getline(in, file);
    rest.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(tool, "dpkg");
    EXPECT_EQ(option, "-i");
    EXPECT_TRUE(file.starts_with((dir / "tmp" / "vexil-update-").string()) &&
                file.ends_with(".deb"))
        << file;
    EXPECT_EQ(rest, deb);
    // The stub could read the file while it ran; it must be gone once install() returns.
    EXPECT_FALSE(fs::exists(file));

    const std::string rpm = "\xed\xab\xee\xdb rpm";
    // The stub inherits this variable from the test process. It is unset right after the call, so
    // that later runs of the stub succeed again.
    setenv("STUB_STATUS", "1", 1);
    const Status failed = updater.install(Bytes(rpm.begin(), rpm.end()));
    unsetenv("STUB_STATUS");
    EXPECT_EQ(failed.error(), "rpm did not install the update (exit status 1)");
    // The temporary package is removed after a failed installation as well.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "tmp"), fs::directory_iterator()), 0);
    // Ten zero bytes are neither kind of package. The stub would exit with 0 by now, so the
    // refusal is the updater's own.
    EXPECT_FALSE(updater.install(Bytes(10, 0)));
}

} // namespace
} // namespace vexil::plugins
