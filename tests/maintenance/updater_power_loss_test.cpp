// Power loss at every change of an update that replaces an AppImage, on a model file system in
// which only synced data and names survive: after each crash the AppImage is the old program
// or the whole new package (the new one once the install has answered), never a part of it.
#include "maintenance/updater.hpp"

#include "base/atomic_file.hpp"
#include "base/file_tree.hpp"
#include "support/loopback_http.hpp"
#include "support/memory_fs.hpp"
#include "support/minisign_signer.hpp"

#include <gtest/gtest.h>

namespace vexil::maintenance {
namespace {

using vexil::testing::LoopbackHttpServer;
using vexil::testing::MemoryFs;
using vexil::testing::MinisignSigner;

const std::string kImage = "/home/user/Applications/Vexil.AppImage";
const std::string kOld = "the old program";
// Several chunks of the download, so that a crash can fall between two of them.
const std::string kNewProgram = "a new release\n" + std::string(200000, 'n');

class UpdaterPowerLoss : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* old = reinterpret_cast<const std::uint8_t*>(kOld.data());
        ASSERT_TRUE(write_file_atomic(kImage, {old, kOld.size()}, start_));
        start_.sync_all();
        server_.set("/pkg", {200, kNewProgram});
        release_ = {"1.1.0", std::nullopt, std::nullopt, server_.url("/pkg"),
                    signer_.sign(kNewProgram, false, "version:1.1.0")};
    }

    // Downloads and installs the release; installed turns true once the install has answered
    // success. A crash ends it by PowerLoss or, where the HTTP client catches that, as a failed
    // download.
    void run_workload(MemoryFs& fs, bool& installed) const {
        UpdaterEnvironment env;
        env.current_version = "1.0.7";
        env.install = {InstallKind::app_image, kImage};
        env.file_ops = &fs;
        auto updater = Updater::create(Json{{"endpoints", Json::array()},
                                            {"pubkey", signer_.public_key()},
                                            {"dangerousInsecureTransportProtocol", true}},
                                       env);
        if (!updater) throw std::runtime_error(updater.error());
        auto package =
            updater->download(release_, [](std::size_t, std::optional<std::uint64_t>) {});
        installed = package && updater->install(*package);
    }

    static std::string check_after_crash(MemoryFs& fs, bool installed) {
        std::string image;
        if (read_whole_file(kImage, image, fs) != 0) return "the AppImage is gone";
        if (image == kNewProgram) {
            struct ::stat st {};
            if (fs.stat(kImage, &st) != 0 || (st.st_mode & 0777) != 0755)
                return "the new AppImage cannot be run";
            return "";
        }
        if (image != kOld) return "the AppImage holds " + std::to_string(image.size()) + " bytes";
        return installed ? "an answered update was lost" : "";
    }

    MemoryFs start_;
    MinisignSigner signer_;
    LoopbackHttpServer server_;
    UpdateRelease release_;
};

TEST_F(UpdaterPowerLoss, EveryCrashLeavesTheOldOrTheWholeNewProgram) {
    const auto sweep = testing::sweep_power_losses(
        start_, [this](MemoryFs& fs, bool& installed) { run_workload(fs, installed); },
        check_after_crash);
    EXPECT_EQ(sweep.problem, "");
    EXPECT_GT(sweep.changes, 4u) << "the download came in one piece";
}

} // namespace
} // namespace vexil::maintenance
