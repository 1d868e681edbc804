/*
 * Tests update_check and update_install as the page calls them, with a real updater, a loopback
 * server and a file standing for the AppImage. A check stores the release it finds in the managed
 * PendingUpdate; an install takes it from there, downloads the package, verifies its signature,
 * replaces the file and asks for a restart. An install therefore needs a successful check before
 * it, and most tests show what a later check or an install leaves pending. The fixture's
 * identifier decides whether the stable channel is asked too, and without an UpdaterService the
 * commands answer that updates are unsupported.
 */
#include "maintenance/update_commands.hpp"

#include "support/command_harness.hpp"
#include "support/file_content.hpp"
#include "support/loopback_http.hpp"
#include "support/minisign_signer.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace vexil::maintenance {
namespace {

namespace fs = std::filesystem;
using vexil::testing::CommandHarness;
using vexil::testing::error_of;
using vexil::testing::json_of;
using vexil::testing::LoopbackHttpServer;
using vexil::testing::MinisignSigner;
using vexil::testing::read_file;
using vexil::testing::TempDir;

const std::string kPackage(70000, 'n');
constexpr const char* kOwn = "/updates/own.json";
constexpr const char* kStable = "/updates/stable.json";

// The update commands on a headless application whose updater reads a loopback server and
// replaces a test AppImage.
class UpdateCommands : public ::testing::Test {
protected:
    // The derived fixtures vary just these two: the identifier, which selects the channel
    // behaviour, and whether an updater is managed at all.
    explicit UpdateCommands(std::string identifier = "app.thevexil", bool with_updater = true)
        : harness_(std::move(identifier)) {
        std::ofstream(image()) << "the old program";
        // Managed even without an updater, so that update_install can answer that nothing is
        // pending.
        harness_.app().state().manage(std::make_shared<PendingUpdate>());
        if (with_updater) {
            UpdaterEnvironment env;
            env.current_version = "1.0.7";
            env.arch = "x86_64";
            env.install = {InstallKind::app_image, image()};
            // The loopback server speaks plain HTTP, which the updater takes only with the
            // insecure transport setting.
            harness_.app().state().manage(std::make_shared<UpdaterService>(
                UpdaterService{Json{{"endpoints", {server_.url(kOwn)}},
                                    {"pubkey", signer_.public_key()},
                                    {"dangerousInsecureTransportProtocol", true}},
                               env}));
        }
        register_update_commands(harness_.table(), {"1.0.7", server_.url(kStable)});
    }

    fs::path image() const { return dir_ / "Vexil.AppImage"; }
    std::string image_content() const { return read_file(image()); }
    // The signature covers kPackage and the comment "version:" plus the version, so each version
    // needs its own. The package is put at /pkg whatever package_path says: another path, such as
    // /gone, leads to a 404. Since /pkg is set again on every call, a test that wants a different
    // package there must set it after publishing.
    void publish(const char* path, const std::string& version,
                 const std::string& package_path = "/pkg") {
        server_.set(path,
                    {200, dump_json(Json{{"version", version},
                                         {"notes", "notes of " + version},
                                         {"url", server_.url(package_path)},
                                         {"signature",
                                          signer_.sign(kPackage, false, "version:" + version)}})});
        server_.set("/pkg", {200, kPackage});
    }
    std::vector<Json> progress() {
        std::vector<Json> out;
        for (const auto& e : harness_.events())
            if (e.name == "vexil://update-progress") out.push_back(e.payload);
        return out;
    }

    TempDir dir_;
    MinisignSigner signer_;
    LoopbackHttpServer server_;
    // Declared last, so it is destroyed first, while the server and the folder that its updater
    // uses still exist.
    CommandHarness harness_;
};

TEST_F(UpdateCommands, ChecksThenInstallsWithProgressAndRestarts) {
    publish(kOwn, "1.1.0");
    EXPECT_EQ(
        dump_json(json_of(harness_.call("update_check"))),
        R"({"unsupported":false,"current":"1.0.7","available":"1.1.0","notes":"notes of 1.1.0","stable":null})");
    EXPECT_EQ(json_of(harness_.call("update_install")), Json(nullptr));
    EXPECT_EQ(image_content(), kPackage);
    // The restart was asked for from a worker; the main loop carries it out.
    harness_.app().run_main_queue([&] { return harness_.app().exit_code().has_value(); });
    EXPECT_EQ(harness_.app().exit_code(), kRestartExitCode);
    const auto events = progress();
    ASSERT_FALSE(events.empty());
    std::uint64_t last = 0;
    // Received is a running sum, not the size of a chunk: it must grow with each event and end at
    // 70000, while total is 70000 throughout.
    for (const Json& e : events) {
        EXPECT_GT(e.at("received").get<std::uint64_t>(), last);
        last = e.at("received").get<std::uint64_t>();
        EXPECT_EQ(e.at("total"), Json(kPackage.size()));
    }
    EXPECT_EQ(last, kPackage.size());
    // What was installed is no longer pending.
    EXPECT_EQ(error_of(harness_.call("update_install")), "No update to install; check again");
}

TEST_F(UpdateCommands, ProgressWithoutContentLengthHasNoTotal) {
    publish(kOwn, "1.1.0");
    // The third value false leaves out Content-Length, so the size is unknown until the end and
    // total is null, though received still counts up to 70000.
    server_.set("/pkg", {200, kPackage, false});
    harness_.call("update_check");
    EXPECT_EQ(json_of(harness_.call("update_install")), Json(nullptr));
    ASSERT_FALSE(progress().empty());
    for (const Json& e : progress())
        EXPECT_TRUE(e.at("total").is_null());
    EXPECT_EQ(progress().back().at("received"), Json(kPackage.size()));
}

TEST_F(UpdateCommands, ATamperedPackageFailsLeavesTheOldFileAndIsDropped) {
    publish(kOwn, "1.1.0");
    // Set after publish, so the manifest keeps the signature of the 70000 bytes while 70004 are
    // served. The download itself succeeds; it is the signature that fails, before the file is
    // touched.
    server_.set("/pkg", {200, kPackage + "evil"});
    harness_.call("update_check");
    const std::string failed = error_of(harness_.call("update_install"));
    EXPECT_TRUE(failed.starts_with("Update failed: ")) << failed;
    EXPECT_NE(failed.find("signature"), std::string::npos) << failed;
    EXPECT_EQ(image_content(), "the old program");
    // A restart is carried out by the main queue, so the queue is run before exit_code is read;
    // otherwise a restart asked for by mistake could go unseen.
    harness_.app().run_main_queue([] { return true; });
    EXPECT_EQ(harness_.app().exit_code(), std::nullopt);
    // A failed install uses up the pending release as a successful one does, so trying again takes
    // a new check.
    EXPECT_EQ(error_of(harness_.call("update_install")), "No update to install; check again");
}

TEST_F(UpdateCommands, AMissingPackageNamesTheStatus) {
    publish(kOwn, "1.1.0", "/gone");
    harness_.call("update_check");
    EXPECT_EQ(error_of(harness_.call("update_install")),
              "Update failed: Download request failed with status: 404");
}

TEST_F(UpdateCommands, ACheckThatFindsNothingEmptiesThePendingUpdate) {
    publish(kOwn, "1.1.0");
    harness_.call("update_check");
    // The same version as the running one is not newer, so this check succeeds with available null
    // and clears the 1.1.0 found before.
    publish(kOwn, "1.0.7");
    EXPECT_EQ(
        dump_json(json_of(harness_.call("update_check"))),
        R"({"unsupported":false,"current":"1.0.7","available":null,"notes":null,"stable":null})");
    EXPECT_EQ(error_of(harness_.call("update_install")), "No update to install; check again");
}

TEST_F(UpdateCommands, AFailedCheckKeepsTheEarlierRelease) {
    publish(kOwn, "1.1.0");
    harness_.call("update_check");
    // Unlike a check that finds nothing, one that fails says nothing about the releases, so 1.1.0
    // stays pending and can still be installed.
    server_.set(kOwn, {503, "busy"});
    const std::string failed = error_of(harness_.call("update_check"));
    EXPECT_TRUE(failed.starts_with("Cannot check for updates: ")) << failed;
    EXPECT_EQ(json_of(harness_.call("update_install")), Json(nullptr));
    EXPECT_EQ(image_content(), kPackage);
}

TEST_F(UpdateCommands, TheReleaseBuildNeverAsksTheStableChannel) {
    publish(kOwn, "1.1.0");
    // 1.0.9 is newer than the running 1.0.7, so stable would not be null if the channel were
    // asked; the list of requests proves that it was not.
    publish(kStable, "1.0.9");
    EXPECT_TRUE(json_of(harness_.call("update_check")).at("stable").is_null());
    for (const std::string& head : server_.requests())
        EXPECT_FALSE(head.starts_with("GET /updates/stable.json")) << head;
}

class BetaUpdateCommands : public UpdateCommands {
protected:
    // This identifier is what makes update_check ask the second address as well.
    BetaUpdateCommands() : UpdateCommands("app.thevexil.beta") {}
};

TEST_F(BetaUpdateCommands, AlsoTellsWhatTheStableChannelOffers) {
    publish(kOwn, "1.1.0-beta.2");
    publish(kStable, "1.0.9");
    // Each channel is compared with the running 1.0.7 by itself: 1.0.9 is reported although the
    // beta offered is higher.
    EXPECT_EQ(
        dump_json(json_of(harness_.call("update_check"))),
        R"({"unsupported":false,"current":"1.0.7","available":"1.1.0-beta.2","notes":"notes of 1.1.0-beta.2","stable":"1.0.9"})");
    // The stable channel has nothing newer: null, as when it fails, which is not reported.
    publish(kStable, "1.0.7");
    EXPECT_TRUE(json_of(harness_.call("update_check")).at("stable").is_null());
    server_.set(kStable, {500, "down"});
    // The check as a whole still succeeds when only the stable channel fails.
    EXPECT_EQ(json_of(harness_.call("update_check")).at("available"), Json("1.1.0-beta.2"));
}

TEST_F(BetaUpdateCommands, AFailedCheckDoesNotAskTheStableChannel) {
    server_.set(kOwn, {503, "busy"});
    publish(kStable, "1.0.9");
    const std::string failed = error_of(harness_.call("update_check"));
    EXPECT_TRUE(failed.starts_with("Cannot check for updates: ")) << failed;
    // The own channel is asked first and its failure ends the command, so a stable release on
    // offer is not looked up.
    for (const std::string& head : server_.requests())
        EXPECT_FALSE(head.starts_with("GET /updates/stable.json")) << head;
}

class UnconfiguredUpdateCommands : public UpdateCommands {
protected:
    UnconfiguredUpdateCommands() : UpdateCommands("app.thevexil", false) {}
};

TEST_F(UnconfiguredUpdateCommands, AnswerUnsupportedWithoutTheNetwork) {
    EXPECT_EQ(
        dump_json(json_of(harness_.call("update_check"))),
        R"({"unsupported":true,"current":"1.0.7","available":null,"notes":null,"stable":null})");
    EXPECT_EQ(error_of(harness_.call("update_install")), "No update to install; check again");
    // The manifest addresses are known to the server but no request came in, so the answer is made
    // from the missing service alone.
    EXPECT_TRUE(server_.requests().empty());
}

} // namespace
} // namespace vexil::maintenance
