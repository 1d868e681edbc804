/*
 * Builds a small tree beside a folder that must survive, then removes parts of the tree and looks
 * at what is left. A link inside the tree is removed as a link, and a link on the way to the
 * target makes the removal fail.
 */
#include "plugins/remove_tree.hpp"
#include "support/temp_dir.hpp"

#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>

namespace vexil::plugins {
namespace {

namespace fs = std::filesystem;

class RemoveTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "inside" / "tree" / "deep" / "er");
        fs::create_directories(root_ / "outside" / "kept");
        std::ofstream(root_ / "inside" / "tree" / "a") << "a";
        std::ofstream(root_ / "inside" / "tree" / "deep" / "er" / "b") << "b";
        std::ofstream(root_ / "outside" / "kept" / "secret") << "secret";
    }

    vexil::testing::TempDir tmp_;
    // Resolved first, because a link in the temporary folder's own path would make each removal
    // fail. It must be declared after tmp_, from which it is initialised.
    fs::path root_ = fs::canonical(tmp_.path());
};

TEST_F(RemoveTreeTest, RemovesAFolderWholeButNoLinkTarget) {
    fs::create_directory_symlink(root_ / "outside", root_ / "inside" / "tree" / "deep" / "link");
    ASSERT_TRUE(remove_tree(root_ / "inside" / "tree"));
    // The status of the entry itself is asked for, since following a dangling link would report it
    // as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "inside" / "tree")));
    EXPECT_TRUE(fs::exists(root_ / "outside" / "kept" / "secret"));
    std::ofstream(root_ / "inside" / "file") << "f";
    EXPECT_TRUE(remove_tree(root_ / "inside" / "file"));
    EXPECT_FALSE(fs::exists(root_ / "inside" / "file"));
}

// What a folder swapped for a link after the scope check looks like to the removal.
TEST_F(RemoveTreeTest, ALinkOnTheWayLeadsNowhere) {
    fs::create_directory_symlink(root_ / "outside", root_ / "inside" / "swapped");
    // Cleared so that no earlier failure can pass for this one.
    errno = 0;
    EXPECT_FALSE(remove_tree(root_ / "inside" / "swapped" / "kept"));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(fs::exists(root_ / "outside" / "kept" / "secret"));
}

} // namespace
} // namespace vexil::plugins
