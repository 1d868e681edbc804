// Power loss at every change of an add-on install that replaces an older version, on a model
// file system in which only synced data and names survive: after each crash the host folder
// holds a whole verified add-on, the older one or the new one (the new one once the install
// has answered), and an add-on folder that counts as verified is complete.
#include "deskhost/addon/host_addon_commands.hpp"
#include "deskhost/addon/host_addon_install.hpp"

#include "base/atomic_file.hpp"
#include "base/file_tree.hpp"
#include "host_archive_fixtures.hpp"
#include "support/memory_fs.hpp"

#include <gtest/gtest.h>

namespace vexil::deskhost {
namespace {

using testing::MemoryFs;

const std::string kHost = "/home/user/.local/share/app.thevexil/host";
const std::string kOld = kHost + "/0000000000000000";
const std::string kDownload = kHost + "/.download-test";

Status write_bytes(MemoryFs& fs, const std::string& path, const std::string& bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    return write_file_atomic(path, {data, bytes.size()}, fs);
}

class HostAddonPowerLoss : public ::testing::Test {
protected:
    void SetUp() override {
        std::string archive;
        ASSERT_EQ(read_whole_file((host_archives() / "good.tar.br").string(), archive), 0);
        digest_ = *file_sha256_hex(host_archives() / "good.tar.br");
        job_ = {
            kDownload, "good.tar.br", digest_, archive.size(), kHost + "/" + digest_.substr(0, 16),
            digest_};
        // The older version, whole and verified, and the downloaded archive, all on the disk.
        ASSERT_EQ(create_directories(kOld, start_), 0);
        ASSERT_TRUE(write_bytes(start_, kOld + "/node", "old"));
        ASSERT_TRUE(write_bytes(start_, kOld + "/.verified", "old"));
        ASSERT_TRUE(write_bytes(start_, kDownload, archive));
        start_.sync_all();
    }

    // The steps of host_addon_install after the download: install (installed turns true once
    // it has answered success), then the older versions go. A crash ends it by PowerLoss.
    void run_workload(MemoryFs& fs, bool& installed) const {
        const Status done = install_host_archive(job_, fs);
        if (!done) throw std::runtime_error(done.error());
        installed = true;
        remove_old_host_versions(job_.addon_dir, fs);
    }

    // What keeps the add-on folder from being a whole verified install of the archive; empty
    // when nothing does.
    std::string check_new(MemoryFs& fs) const {
        const std::string addon = job_.addon_dir.string();
        std::string marker;
        if (read_whole_file(addon + "/.verified", marker, fs) != 0)
            return "an add-on folder without its marker";
        if (marker != digest_) return "a marker that is not the record's digest";
        // The manifest check reads the unpacked tree back from what survived.
        if (fs.unlink(addon + "/.verified") != 0) return "the marker is not a file";
        const Status whole = check_host_manifest(addon, nullptr, fs);
        return whole ? "" : "a verified add-on that is not whole: " + whole.error();
    }

    std::string check_after_crash(MemoryFs& fs, bool installed) const {
        struct ::stat st {};
        const bool has_new = fs.stat(job_.addon_dir.string(), &st) == 0;
        if (has_new) {
            if (std::string problem = check_new(fs); !problem.empty()) return problem;
        } else if (installed) {
            return "an answered install was lost";
        }
        std::string old_node, old_marker;
        const bool has_old = read_whole_file(kOld + "/node", old_node, fs) == 0 &&
                             read_whole_file(kOld + "/.verified", old_marker, fs) == 0 &&
                             old_node == "old";
        if (!has_new && !has_old) return "neither the older version nor the new one survived";
        return "";
    }

    MemoryFs start_;
    std::string digest_;
    HostArchiveJob job_;
};

TEST_F(HostAddonPowerLoss, EveryCrashLeavesTheOlderOrTheWholeNewVersion) {
    const auto sweep = testing::sweep_power_losses(
        start_, [this](MemoryFs& fs, bool& installed) { run_workload(fs, installed); },
        [this](MemoryFs& fs, bool installed) { return check_after_crash(fs, installed); });
    EXPECT_EQ(sweep.problem, "");
    EXPECT_GT(sweep.changes, 10u);
}

} // namespace
} // namespace vexil::deskhost
