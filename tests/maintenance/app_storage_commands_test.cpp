/*
 * Checks how the space an application takes up is counted, and the commands that report it and
 * schedule its deletion. The commands run through a harness, with the home folders of the process
 * pointed into a temporary tree. A reset happens in two steps: the command leaves an empty marker
 * file and asks for a restart, and a separate function, run at the next start, deletes the folders
 * and the marker.
 */
#include "maintenance/app_storage_commands.hpp"

#include "shell/data_reset.hpp"
#include "support/command_harness.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexil::maintenance {
namespace {

namespace fs = std::filesystem;
using vexil::testing::CommandHarness;
using vexil::testing::error_of;
using vexil::testing::json_of;
using vexil::testing::TempDir;

constexpr const char* kId = "app.thevexil.test";

// Fills p with the given number of bytes, replacing earlier content. It hides the system call of
// the same name in this namespace, so the pipe code below has to say ::write.
void write(const fs::path& p, std::size_t bytes) {
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

// dir_size as an unprivileged user would see it: as root every folder can be read, so the walk
// runs in a child that has given up root (the tree handed to that user first).
std::uint64_t dir_size_unprivileged(const fs::path& root) {
    // An ordinary user already meets the permission bits, so no child is needed.
    if (::geteuid() != 0) return dir_size(root);
    constexpr uid_t kNobody = 65534;
    // lchown changes a link itself, not what it leads to. Root can walk into closed folders here,
    // and the modes stay, so a folder with mode 0 stays closed to its new owner too.
    for (auto& e : fs::recursive_directory_iterator(root))
        EXPECT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(::chown(root.c_str(), kNobody, kNobody), 0);
    // The user must be able to pass through the folders above the tree.
    EXPECT_EQ(::chmod(root.parent_path().c_str(), 0711), 0);
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first: once the user id is given up, the process may no longer change its
        // group. _exit ends the child without running the test program's own cleanup a second
        // time.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        const std::uint64_t size = dir_size(root);
        (void)!::write(fds[1], &size, sizeof size);
        ::_exit(0);
    }
    ::close(fds[1]);
    // Starts at a value no test expects. If the child ends without writing, read returns 0 instead
    // of blocking, because the parent has closed its writing end, and the check fails.
    std::uint64_t size = ~0ull;
    EXPECT_EQ(::read(fds[0], &size, sizeof size), static_cast<ssize_t>(sizeof size));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return size;
}

TEST(DirSize, CountsLengthsWithoutFollowingLinks) {
    TempDir tmp;
    const fs::path root = tmp / "tree";
    fs::create_directories(root / "a" / "b");
    write(root / "one", 10);
    write(root / "a" / "two", 200);
    write(root / "a" / "b" / "three", 3000);
    // Outside the tree: a large file and a folder that a link leads to.
    write(tmp / "big", 1 << 20);
    fs::create_directories(tmp / "elsewhere");
    write(tmp / "elsewhere" / "inside", 5000);
    fs::create_symlink(tmp / "big", root / "to-big");
    fs::create_symlink(tmp / "elsewhere", root / "a" / "to-folder");
    // A link's own length is the length of the path it holds. Following the links would add
    // 1048576 and 5000 bytes instead, so the sum below tells the two apart; it also shows that
    // folders themselves add nothing.
    const std::uint64_t links = (tmp / "big").string().size() + (tmp / "elsewhere").string().size();
    EXPECT_EQ(dir_size(root), 10 + 200 + 3000 + links);
    // A link given as the path itself counts as a link too.
    EXPECT_EQ(dir_size(root / "to-big"), (tmp / "big").string().size());
    EXPECT_EQ(dir_size(tmp / "missing"), 0u);
}

TEST(DirSize, SparseFileCountsItsLength) {
    TempDir tmp;
    const int fd = ::open((tmp / "sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Gives the file a length of 1 TiB with no data blocks behind it, so a count of allocated
    // blocks would come out far smaller.
    ASSERT_EQ(::ftruncate(fd, 1ll << 40), 0);
    ::close(fd);
    EXPECT_EQ(dir_size(tmp.path()), 1ull << 40);
}

TEST(DirSize, UnreadableFolderCountsNothing) {
    TempDir tmp;
    const fs::path root = tmp / "tree";
    fs::create_directories(root / "closed");
    fs::create_directories(root / "open");
    write(root / "open" / "file", 70);
    write(root / "closed" / "hidden", 900);
    ::chmod((root / "closed").c_str(), 0);
    // The 70 bytes in "open" count, the 900 behind the closed folder do not, and the refusal does
    // not end the walk.
    EXPECT_EQ(dir_size_unprivileged(root), 70u);
}

// A process environment whose HOME and XDG homes lie in a temporary folder.
class StorageHome : public ::testing::Test {
protected:
    // The members are built before this body runs, so root_ exists when the paths are set. The
    // variables belong to the whole process, so these tests cannot share one with others running
    // at the same time.
    StorageHome() {
        for (const char* d : {"home", "data", "config", "cache"})
            fs::create_directories(root_ / d);
        setenv("HOME", (root_ / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
        register_app_storage_commands(harness_.table());
    }
    // Left in place, the variables would point later tests in this process at this test's folder.
    ~StorageHome() override {
        for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            unsetenv(v);
    }
    // The marker lies beside the data folder, not in it: data/app.thevexil.test.reset-data.
    fs::path marker() const { return root_ / "data" / (std::string(kId) + ".reset-data"); }

    TempDir root_;
    CommandHarness harness_{kId};
};

TEST_F(StorageHome, UsageListsTheExistingFoldersInBaseOrder) {
    EXPECT_EQ(dump_json(json_of(harness_.call("app_storage_usage"))),
              R"({"bytes":0,"folders":[],"parts":[]})");
    fs::create_directories(root_ / "cache" / kId);
    fs::create_directories(root_ / "data" / kId / "boards");
    write(root_ / "data" / kId / "boards" / "head.json", 40);
    write(root_ / "cache" / kId / "c", 2);
    const Json usage = json_of(harness_.call("app_storage_usage"));
    // 40 + 2 = 42 bytes. The data folder comes first though the cache folder was made first, and
    // the config folder is left out because it does not exist.
    EXPECT_EQ(usage, (Json{{"bytes", 42},
                           {"folders",
                            {(root_ / "data" / kId).string(), (root_ / "cache" / kId).string()}},
                           {"parts", Json::array()}}));
}

TEST_F(StorageHome, ResetWritesAFreshMarkerRestartsAndTheNextStartDeletes) {
    fs::create_directories(root_ / "data" / kId);
    fs::create_directories(root_ / "config" / kId);
    write(root_ / "data" / kId / "keep-me-not", 5);
    // A leftover marker of 3 bytes; the size of 0 checked below shows that the reset did not
    // simply keep it.
    write(marker(), 3);
    EXPECT_EQ(json_of(harness_.call("app_storage_reset")), Json(nullptr));
    // The restart asked for on the window's lane reaches the run events on the main thread.
    harness_.app().run_main_queue([&] { return harness_.app().exit_code().has_value(); });
    EXPECT_EQ(harness_.app().exit_code(), kRestartExitCode);
    struct stat st {};
    // lstat looks at the marker itself, so a link in its place would fail the regular-file check.
    ASSERT_EQ(::lstat(marker().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    // 0077 masks the group and other bits: the marker is for its owner alone.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    // Nothing is deleted until the next start.
    EXPECT_TRUE(fs::exists(root_ / "data" / kId / "keep-me-not"));

    std::ostringstream err;
    // Plays the part of the next start. Empty err means it had nothing to complain about, and the
    // marker must go too, or each later start would delete the data again.
    shell::reset_app_data(kId, shell::ProcessEnvironment(), ::geteuid(), err);
    EXPECT_EQ(err.str(), "");
    EXPECT_FALSE(fs::exists(root_ / "data" / kId));
    EXPECT_FALSE(fs::exists(root_ / "config" / kId));
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(StorageHome, ResetReplacesAMarkerLinkWithAPlainFile) {
    write(root_ / "target", 7);
    fs::create_symlink(root_ / "target", marker());
    EXPECT_EQ(json_of(harness_.call("app_storage_reset")), Json(nullptr));
    EXPECT_FALSE(fs::is_symlink(marker()));
    EXPECT_TRUE(fs::is_regular_file(marker()));
    // The link's target keeps its 7 bytes, so the marker was not written through the link.
    EXPECT_EQ(fs::file_size(root_ / "target"), 7u);
}

TEST_F(StorageHome, ResetCreatesTheMarkerFolder) {
    // Set after the commands were registered, so the command has to look the folder up when it is
    // called. Neither "new" nor "data" below it exists yet.
    setenv("XDG_DATA_HOME", (root_ / "new" / "data").c_str(), 1);
    EXPECT_EQ(json_of(harness_.call("app_storage_reset")), Json(nullptr));
    EXPECT_TRUE(fs::is_regular_file(root_ / "new" / "data" / (std::string(kId) + ".reset-data")));
}

TEST_F(StorageHome, ResetFailuresLeaveTheProgramRunning) {
    write(root_ / "file", 1);
    // "file" is a regular file, so no folder can be made below it and the system's error 20,
    // ENOTDIR, reaches the caller as text.
    setenv("XDG_DATA_HOME", (root_ / "file" / "data").c_str(), 1);
    EXPECT_EQ(error_of(harness_.call("app_storage_reset")),
              "Could not schedule the reset: Not a directory (os error 20)");
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        unsetenv(v);
    EXPECT_EQ(error_of(harness_.call("app_storage_reset")), "Could not find the app's data folder");
    // Neither failure may ask for a restart, since without a marker it would delete nothing.
    EXPECT_EQ(harness_.app().exit_code(), std::nullopt);
}

TEST_F(StorageHome, CacheAndFilesClearingAreForThePhone) {
    // The cache command comes round a second time to show that the refusal does not depend on
    // earlier calls.
    for (const char* name : {"app_cache_clear", "app_files_clear", "app_cache_clear"})
        EXPECT_EQ(error_of(harness_.call(name)), "Only on the phone");
}

} // namespace
} // namespace vexil::maintenance
