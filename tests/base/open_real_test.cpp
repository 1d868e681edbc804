#include "base/open_real.hpp"
#include "support/temp_dir.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vexil {
namespace {

namespace fs = std::filesystem;

// A folder of its own with "inside/file", and "outside/secret" that links lead to.
class OpenRealTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "inside");
        fs::create_directories(root_ / "outside");
        std::ofstream(root_ / "inside" / "file") << "in";
        std::ofstream(root_ / "outside" / "secret") << "out";
    }

    vexil::testing::TempDir tmp_;
    fs::path root_ = fs::canonical(tmp_.path());
};

TEST_F(OpenRealTest, OpensAndCreatesAlongPlainFolders) {
    EXPECT_TRUE(open_real(root_ / "inside" / "file", O_RDONLY));
    UniqueFd created = open_real(root_ / "inside" / "new", O_WRONLY | O_CREAT | O_EXCL, 0640);
    ASSERT_TRUE(created);
    struct stat st {};
    ASSERT_EQ(::fstat(created.get(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777 & ~0640u, 0u);
    EXPECT_NE(::fcntl(created.get(), F_GETFD) & FD_CLOEXEC, 0);
}

// What a folder swapped for a link after the scope check looks like to the open.
TEST_F(OpenRealTest, ALinkInAnyComponentLeadsNowhere) {
    fs::create_directory_symlink(root_ / "outside", root_ / "inside" / "swapped");
    fs::create_symlink(root_ / "outside" / "secret", root_ / "inside" / "last");
    struct Case {
        fs::path path;
        int flags;
    };
    for (const Case& c : {Case{root_ / "inside" / "swapped" / "secret", O_RDONLY},
                          Case{root_ / "inside" / "swapped" / "new", O_WRONLY | O_CREAT},
                          Case{root_ / "inside" / "last", O_RDONLY}}) {
        errno = 0;
        EXPECT_FALSE(open_real(c.path, c.flags, 0666)) << c.path;
        EXPECT_EQ(errno, ELOOP) << c.path;
    }
    EXPECT_FALSE(fs::exists(root_ / "outside" / "new"));
    // The folder of an entry to remove or rename, likewise.
    EXPECT_TRUE(open_parent(root_ / "inside" / "file"));
    errno = 0;
    EXPECT_FALSE(open_parent(root_ / "inside" / "swapped" / "secret"));
    EXPECT_EQ(errno, ELOOP);
}

} // namespace
} // namespace vexil
