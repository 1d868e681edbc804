/*
 * Starts real child programs and checks what reaches them (arguments, streams, environment,
 * descriptors, folder, process group, signals) and how a failed start is reported. The children
 * are small scripts in a temporary folder or system tools that print their own state from /proc,
 * and the tests compare that text. Whoever calls spawn_program reaps the child with waitpid and
 * closes its own copies of a pipe's write end before reading to the end. The search for a program
 * on a path and the reading of whole files are checked here too.
 */
#include "base/file_ops.hpp"
#include "base/read_file.hpp"
#include "base/spawn.hpp"
#include "support/temp_dir.hpp"

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace vexil {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void write_program(const fs::path& p, const std::string& body,
                   fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so the file is written and closed when this statement ends; a
    // script still open for writing may be refused with "Text file busy" when it is started.
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, perms);
}

TEST(FindProgram, FirstExecutableFileOnThePath) {
    TempDir dir;
    write_program(dir / "a/tool", "", fs::perms::owner_read); // not executable
    fs::create_directories(dir / "b/tool");                   // a folder
    write_program(dir / "c/tool", "");
    write_program(dir / "d/tool", "");
    // The search has to pass a missing folder, the empty entry between the two colons, a file
    // without execute permission and a folder named tool before it reaches c; d shows that the
    // first match wins.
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
    // The script writes its own path and then each argument, with a bar after each one, so the
    // empty last argument shows as a second bar at the end. A shell in between would have expanded
    // $HOME and the star.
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
    // A descriptor made by dup does not inherit the close-on-exec flag that pipe2 set on the
    // original.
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
    // Both out[1] and leaked are write ends of the output pipe; with either still open here,
    // read_to_end would wait for ever for the end of the file.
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
    // The space after "hi" stands before an empty $HOME: the given environment replaces the
    // inherited one instead of adding to it. An inherited descriptor would add another number to
    // the list.
    EXPECT_EQ(text, "hello hi \nerr\n0\n1\n2\n3\n");
}

TEST(SpawnProgram, AProgramThatCannotStartIsTheSystemError) {
    TempDir dir;
    const auto pid = spawn_program(dir / "missing", {"missing"});
    ASSERT_FALSE(pid);
    EXPECT_EQ(pid.error(), "No such file or directory (os error 2)");

    SpawnSetup setup;
    setup.out = 1 << 30; // past any descriptor this process may have
    // The failure comes back as the error of the start itself, not as the exit status of a child
    // that the caller would have to reap.
    const auto bad = spawn_program("/bin/true", {"true"}, setup);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Bad file descriptor (os error 9)");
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
    // The path is made canonical because pwd may print the folder with its links resolved.
    EXPECT_EQ(*read_whole_file(dir / "sub/where.txt"), fs::canonical(dir / "sub").string() + "\n");

    setup.cwd = dir / "missing";
    const auto refused = spawn_program("/bin/true", {"true"}, setup);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No such file or directory (os error 2)");
}

// What a program started with setup wrote to its standard output, its process id and how it
// ended.
struct Finished {
    // Stays -1 when the pipe or the start fails, so check it before using the status.
    pid_t pid = -1;
    std::string out;
    int status = -1;
};

// Takes setup by value and replaces its out with a new pipe, so a caller can use the same setup
// again. A failure gives a Finished with no process id instead of an error text.
Finished run_for_output(const std::vector<std::string>& argv, SpawnSetup setup) {
    Finished run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    setup.out = out[1];
    const auto pid = spawn_program(argv[0], argv, setup);
    ::close(out[1]);
    if (pid) {
        run.pid = *pid;
        // Read before waiting: a child that fills the pipe blocks until someone reads, and waiting
        // for it first would never end.
        read_to_end(out[0], run.out);
        ::waitpid(*pid, &run.status, 0);
    }
    ::close(out[0]);
    return run;
}

// Field 5 of /proc/self/stat is the process group (the name in field 2, "(cut)", has no space).
TEST(SpawnProgram, LeadsANewProcessGroupWhenToldTo) {
    const std::vector<std::string> argv{"/usr/bin/cut", "-d", " ", "-f5", "/proc/self/stat"};
    for (const bool new_group : {false, true}) {
        SpawnSetup setup;
        setup.new_process_group = new_group;
        const Finished run = run_for_output(argv, setup);
        ASSERT_GT(run.pid, 0);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
        // The leader of a new group has its own process id as the group id; otherwise the child
        // stays in the group of this test.
        EXPECT_EQ(run.out, std::to_string(new_group ? run.pid : ::getpgrp()) + "\n") << new_group;
    }
}

// The signals a process blocks and ignores, as /proc/self/status shows them in hex.
struct SignalSets {
    std::uint64_t blocked = 0;
    std::uint64_t ignored = 0;
};

// Reads pairs of words, so each line must hold exactly a name and a value; the grep for ^Sig
// leaves only such lines.
SignalSets signal_sets(const std::string& status) {
    SignalSets sets;
    std::istringstream lines(status);
    std::string name;
    std::string hex;
    while (lines >> name >> hex) {
        if (name == "SigBlk:") sets.blocked = std::stoull(hex, nullptr, 16);
        if (name == "SigIgn:") sets.ignored = std::stoull(hex, nullptr, 16);
    }
    return sets;
}

// This test process ignores SIGPIPE (as the program does) and blocks SIGUSR1 while it starts
// the children; only the one with default signals starts with neither.
TEST(SpawnProgram, StartsWithDefaultSignalsWhenToldTo) {
    const std::vector<std::string> argv{"/usr/bin/grep", "^Sig", "/proc/self/status"};
    const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
    sigset_t usr1;
    sigset_t old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);
    SpawnSetup setup;
    // Both children must start before the mask and the SIGPIPE handler are put back below, as a
    // child takes over the signal state of the moment it starts.
    const Finished inherited = run_for_output(argv, setup);
    setup.default_signals = true;
    const Finished defaults = run_for_output(argv, setup);
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    std::signal(SIGPIPE, old_pipe);

    // Signal n is bit n - 1 of the mask: SIGPIPE is 13 on Linux, so its bit is 1 << 12, shown as
    // 1000 in hex.
    const std::uint64_t pipe_bit = 1ULL << (SIGPIPE - 1);
    const std::uint64_t usr1_bit = 1ULL << (SIGUSR1 - 1);
    ASSERT_GT(inherited.pid, 0);
    EXPECT_TRUE(signal_sets(inherited.out).ignored & pipe_bit) << inherited.out;
    EXPECT_TRUE(signal_sets(inherited.out).blocked & usr1_bit) << inherited.out;
    ASSERT_GT(defaults.pid, 0);
    EXPECT_EQ(signal_sets(defaults.out).ignored & pipe_bit, 0U) << defaults.out;
    // The whole blocked mask must be empty, while for the ignored set only the bit of SIGPIPE is
    // checked.
    EXPECT_EQ(signal_sets(defaults.out).blocked, 0U) << defaults.out;
}

TEST(ReadWholeFile, BytesOrTheSystemError) {
    TempDir dir;
    // The explicit length keeps the zero byte; without it the string would end after "a".
    std::ofstream(dir / "f", std::ios::binary) << std::string("a\0b", 3);
    EXPECT_EQ(*read_whole_file(dir / "f"), std::string("a\0b", 3));
    EXPECT_EQ(read_whole_file(dir / "none").error(), "No such file or directory (os error 2)");
    // Linux lets a folder be opened for reading and fails only the read, so an error after a
    // successful open has to be reported as well.
    EXPECT_EQ(read_whole_file(dir.path()).error(), "Is a directory (os error 21)");
}

} // namespace
} // namespace vexil
