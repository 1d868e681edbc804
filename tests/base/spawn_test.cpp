#include "base/read_file.hpp"
#include "base/spawn.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace vexil {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void write_program(const fs::path& p, const std::string& body,
                   fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, perms);
}

TEST(FindProgram, FirstExecutableFileOnThePath) {
    TempDir dir;
    write_program(dir / "a/tool", "", fs::perms::owner_read); // not executable
    fs::create_directories(dir / "b/tool");                   // a folder
    write_program(dir / "c/tool", "");
    write_program(dir / "d/tool", "");
    const std::string path = (dir / "missing").string() + "::" + (dir / "a").string() + ":" +
                             (dir / "b").string() + ":" + (dir / "c").string() + ":" +
                             (dir / "d").string();
    EXPECT_EQ(find_program("tool", path), dir / "c/tool");
    EXPECT_FALSE(find_program("other", path));
    EXPECT_FALSE(find_program("c/tool", dir.str())) << "names only, no paths";
    EXPECT_FALSE(find_program("tool", ""));
}

TEST(RunAndWait, PassesArgumentsWithoutAShellAndGivesTheStatus) {
    TempDir dir;
    const fs::path out = dir / "args";
    write_program(dir / "echoargs",
                  "printf '%s|' \"$0\" \"$@\" > '" + out.string() + "'\nexit 3\n");
    const auto status = run_and_wait(dir / "echoargs", {"a b", "$HOME", "*", ""});
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 3);
    EXPECT_EQ(*read_whole_file(out), (dir / "echoargs").string() + "|a b|$HOME|*||");
}

TEST(RunAndWait, AProgramThatCannotStartIsAnError) {
    TempDir dir;
    const auto status = run_and_wait(dir / "missing", {});
    EXPECT_FALSE(status);
}

TEST(ReadWholeFile, BytesOrTheSystemError) {
    TempDir dir;
    std::ofstream(dir / "f", std::ios::binary) << std::string("a\0b", 3);
    EXPECT_EQ(*read_whole_file(dir / "f"), std::string("a\0b", 3));
    EXPECT_EQ(read_whole_file(dir / "none").error(), "No such file or directory (os error 2)");
    EXPECT_EQ(read_whole_file(dir.path()).error(), "Is a directory (os error 21)");
}

} // namespace
} // namespace vexil
