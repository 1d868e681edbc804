#include "deskhost/addon/host_addon_install.hpp"
#include "deskhost/addon/host_addon_unpack.hpp"
#include "host_archive_fixtures.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <map>
#include <sys/resource.h>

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

// Many small files never hold many descriptors open at once, whatever their number: the
// unpacking succeeds with far fewer descriptors allowed than the archive has files.
TEST(HostAddonUnpackTest, ManySmallFilesHoldFewDescriptors) {
    testing::TempDir tmp;
    const fs::path archive = host_archives() / "many_files.tar.br";
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit few = before;
    few.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    UnpackedFiles unpacked;
    const Status s = unpack_host_archive(archive, tmp / "u", unpacked);
    ::setrlimit(RLIMIT_NOFILE, &before);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(unpacked.digests.size(), 1006u)
        << "the host's five files, the thousand and the manifest";
}

} // namespace
} // namespace vexil::deskhost
