#include "deskhost/host_addon_install.hpp"
#include "deskhost/host_addon_unpack.hpp"
#include "host_archive_fixtures.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <map>

namespace vexil::deskhost {
namespace {

// Each file's digest, read back from the disk, by its path below root.
std::map<std::string, std::string> digests_on_disk(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[e.path().lexically_relative(root).generic_string()] = *file_sha256_hex(e.path());
    return out;
}

// The digests taken while writing are those of the files as they ended up on the disk: a file
// that arrives in several pieces, a repeated entry (the later content), a "./" path.
TEST(HostAddonUnpackTest, DigestsTakenWhileWritingAreThoseOfTheFilesWritten) {
    for (const char* name : {"big", "repeated_entry", "dotslash"}) {
        testing::TempDir tmp;
        UnpackedFiles unpacked;
        const Status s = unpack_host_archive(host_archives() / (std::string(name) + ".tar.br"),
                                             tmp / "u", unpacked);
        ASSERT_TRUE(s) << name << ": " << s.error();
        EXPECT_EQ(unpacked.digests, digests_on_disk(tmp / "u")) << name;
    }
}

// A stop asked for before the unpacking ends it at once, with nothing written.
TEST(HostAddonUnpackTest, AStopEndsTheUnpackingBeforeItWrites) {
    testing::TempDir tmp;
    UnpackedFiles unpacked;
    const std::atomic<bool> stop{true};
    EXPECT_FALSE(unpack_host_archive(host_archives() / "big.tar.br", tmp / "u", unpacked, &stop));
    EXPECT_FALSE(fs::exists(tmp / "u"));
    EXPECT_TRUE(unpacked.digests.empty());
}

} // namespace
} // namespace vexil::deskhost
