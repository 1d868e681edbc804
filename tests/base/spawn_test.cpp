#include "base/file_ops.hpp"
#include "base/read_file.hpp"
#include "base/spawn.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The leaked descriptor has no close-on-exec, as one a library opened carelessly would; the
// program's ls lists its own four: the three streams and the folder it reads.
TEST(SpawnProgram, GivesTheStreamsAndEnvironmentItIsToldAndNoOtherDescriptor) {
    int in[2];
    int out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const int leaked = ::dup(out[1]);
    ASSERT_GE(leaked, 0);
    SpawnSetup setup;
    setup.in = in[0];
    setup.out = setup.err = out[1];
    setup.env = std::vector<std::string>{"GREETING=hi"};
    const auto pid = spawn_program(
        "/bin/sh",
        {"sh", "-c",
         "read line; echo \"$line $GREETING $HOME\"; echo err >&2; exec /bin/ls /proc/self/fd"},
        setup);
    for (int fd : {in[0], out[1], leaked})
        ::close(fd);
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_EQ(write_all(in[1], std::string_view("hello\n")), 0);
    ::close(in[1]);
    std::string text;
    EXPECT_EQ(read_to_end(out[0], text), 0);
    ::close(out[0]);
    int status = -1;
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(text, "hello hi \nerr\n0\n1\n2\n3\n");
}

TEST(SpawnProgram, AProgramThatCannotStartIsTheSystemError) {
    TempDir dir;
    const auto pid = spawn_program(dir / "missing", {"missing"});
    ASSERT_FALSE(pid);
    EXPECT_EQ(pid.error(), "No such file or directory (os error 2)");
}

// A relative program path, and the file the program writes by a relative name, are taken from
// the folder; a folder that does not exist is the system error.
TEST(SpawnProgram, StartsInTheFolderItIsGiven) {
    TempDir dir;
    write_program(dir / "sub/where", "pwd > where.txt\n");
    SpawnSetup setup;
    setup.cwd = dir / "sub";
    const auto pid = spawn_program("./where", {"where"}, setup);
    ASSERT_TRUE(pid) << pid.error();
    int status = -1;
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(*read_whole_file(dir / "sub/where.txt"), fs::canonical(dir / "sub").string() + "\n");

    setup.cwd = dir / "missing";
    const auto refused = spawn_program("/bin/true", {"true"}, setup);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No such file or directory (os error 2)");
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
