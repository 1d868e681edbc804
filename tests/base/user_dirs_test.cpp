/*
 * Checks that xdg_user_dir_in finds the entry for one name in a user-dirs file, puts the given
 * home folder in place of $HOME, and gives nothing for an unusable entry or a missing file.
 */
#include "base/user_dirs.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace vexil {
namespace {

using testing::TempDir;

TEST(XdgUserDir, ReadsTheEntryOfTheUserDirsFile) {
    TempDir dir;
    const auto file = dir / "user-dirs.dirs";
    // The download line has spaces around its name, equals sign and value, and a folder name
    // outside ASCII. The temporary stream closes with the statement, so the lookups see the
    // complete file.
    std::ofstream(file) << "# written by xdg-user-dirs-update\n"
                           "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                           "  XDG_DOWNLOAD_DIR = \"$HOME/Загрузки\"  \n"
                           "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n"
                           "XDG_MUSIC_DIR=\"music\"\n"
                           "XDG_VIDEOS_DIR=$HOME/Videos\n"
                           "XDG_PUBLICSHARE_DIR=\"$HOME\"\n";
    EXPECT_EQ(xdg_user_dir_in(file, "/home/u", "DESKTOP"), "/home/u/Desktop");
    EXPECT_EQ(xdg_user_dir_in(file, "/home/u", "DOWNLOAD"), "/home/u/Загрузки");
    EXPECT_EQ(xdg_user_dir_in(file, "/home/u", "DOCUMENTS"), "/srv/docs");
    // A value of $HOME alone is the home folder itself, with no slash added.
    EXPECT_EQ(xdg_user_dir_in(file, "/home/u", "PUBLICSHARE"), "/home/u");
    EXPECT_FALSE(xdg_user_dir_in(file, "/home/u", "MUSIC")) << "relative";
    EXPECT_FALSE(xdg_user_dir_in(file, "/home/u", "VIDEOS")) << "unquoted";
    EXPECT_FALSE(xdg_user_dir_in(file, "/home/u", "TEMPLATES")) << "absent";
    EXPECT_FALSE(xdg_user_dir_in(dir / "none", "/home/u", "DESKTOP")) << "no file";
}

} // namespace
} // namespace vexil
