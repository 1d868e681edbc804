// An install killed with SIGKILL at any moment never leaves an add-on folder that counts as
// verified but is not whole: whenever ".verified" is there, every file of the manifest is there
// with its digest. The installing child is a fork of the test that runs nothing else, so a round
// costs an install and no program start.
#include "deskhost/addon/host_addon_install.hpp"

#include "deskhost/host_addon_record.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vexil::deskhost {
namespace {

TEST(HostAddonKillTest, AKilledInstallNeverLeavesAVerifiedButIncompleteFolder) {
    testing::TempDir tmp;
    const std::string maker =
        std::string(VEXIL_SYSTEM_PYTHON " ") + VEXIL_ARCHIVE_MAKER + " " + tmp.str();
    ASSERT_EQ(std::system(maker.c_str()), 0);
    const fs::path archive = tmp / "big.tar.br";
    const std::string digest = *file_sha256_hex(archive);
    const std::uint64_t size = fs::file_size(archive);
    const fs::path addon = tmp / "host" / digest.substr(0, 16);

    const auto run = [&](std::optional<std::chrono::microseconds> kill_after) {
        fs::remove_all(tmp / "host");
        const pid_t pid = ::fork();
        if (pid == 0) {
            const Status s = install_host_archive({archive, "archive.tar.br", digest, size, addon});
            ::_exit(s ? 0 : 1);
        }
        if (pid < 0) {
            ADD_FAILURE() << "fork failed";
            return -1;
        }
        // The sleep only picks the moment of the kill; nothing waits on it for order.
        if (kill_after) {
            std::this_thread::sleep_for(*kill_after);
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    };
    // One whole install gives the span in which the kills fall.
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(run(std::nullopt), 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - begun);

    std::mt19937 random(20261217);
    int verified = 0;
    for (int round = 0; round < 40; ++round) {
        run(std::chrono::microseconds(random() % (span.count() * 6 / 5 + 1)));
        if (!regular_file_at(addon / ".verified")) continue;
        ++verified;
        // A verified folder, its marker aside, passes the whole manifest check again.
        const fs::path copy = tmp / "checked";
        fs::remove_all(copy);
        fs::copy(addon, copy, fs::copy_options::recursive);
        fs::remove(copy / ".verified");
        const Status whole = check_host_manifest(copy);
        EXPECT_TRUE(whole) << "round " << round << ": " << whole.error();
    }
    RecordProperty("verified_rounds", verified);
}

} // namespace
} // namespace vexil::deskhost
