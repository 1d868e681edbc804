#include "file_commands_fixture.hpp"
#include "files/trash.hpp"
#include "support/file_content.hpp"
#include "support/folder_swap.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexil::files {
namespace {

namespace fs = std::filesystem;
using vexil::testing::error_of;
using vexil::testing::read_file;
using vexil::testing::TempDir;

// The trash library reads HOME and XDG_DATA_HOME once per process, so this program points them
// at a temporary home before any test runs. The home lies on the same file system as the
// test folders, so items go to the home trash.
class TemporaryHome : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<TempDir>();
        setenv("HOME", home_->str().c_str(), 1);
        setenv("XDG_DATA_HOME", (home_->str() + "/data").c_str(), 1);
    }
    void TearDown() override { home_.reset(); }
    static std::string trash() { return std::string(std::getenv("XDG_DATA_HOME")) + "/Trash"; }

private:
    std::unique_ptr<TempDir> home_;
};

[[maybe_unused]] ::testing::Environment* const kHome =
    ::testing::AddGlobalTestEnvironment(new TemporaryHome);

TEST_F(FileCommandsTest, TrashMovesAFileToTheHomeTrashWithItsRecord) {
    const std::string file = root + "/in/report one.txt";
    write(file, "content");
    EXPECT_EQ(outcome(call("trash_path", {{"path", file}})), "null");
    EXPECT_FALSE(fs::exists(file));
    const std::string trashed = TemporaryHome::trash() + "/files/report one.txt";
    EXPECT_EQ(read_file(trashed), "content");
    const std::string info = read_file(TemporaryHome::trash() + "/info/report one.txt.trashinfo");
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << info;
    EXPECT_NE(info.find("Path=" + root + "/in/report%20one.txt"), std::string::npos) << info;
    EXPECT_NE(info.find("DeletionDate="), std::string::npos) << info;
    fs::remove(trashed);
}

TEST_F(FileCommandsTest, TrashMovesADanglingLinkItself) {
    const std::string link = root + "/in/dangling";
    fs::create_symlink(root + "/in/nowhere", link);
    EXPECT_EQ(outcome(call("trash_path", {{"path", link}})), "null");
    EXPECT_FALSE(fs::is_symlink(link));
    const std::string trashed = TemporaryHome::trash() + "/files/dangling";
    EXPECT_TRUE(fs::is_symlink(trashed));
    EXPECT_EQ(fs::read_symlink(trashed), root + "/in/nowhere");
    fs::remove(trashed);
}

TEST_F(FileCommandsTest, TrashMovesWhatTheCheckResolvedNotTheTextsParent) {
    // The check resolves ".." after the link, as the kernel does: in/lnk/../.. is in itself.
    // Resolved by its text instead, it would be the folder above in, outside the scope.
    fs::create_directories(root + "/in/a/b");
    fs::create_directory_symlink(root + "/in/a/b", root + "/in/lnk");
    EXPECT_EQ(outcome(call("trash_path", {{"path", root + "/in/lnk/../.."}})), "null");
    EXPECT_TRUE(fs::exists(root + "/out"));
    EXPECT_FALSE(fs::exists(root + "/in"));
    const std::string trashed = TemporaryHome::trash() + "/files/in";
    EXPECT_TRUE(fs::is_symlink(trashed + "/lnk"));
    fs::remove_all(trashed);
    fs::remove_all(TemporaryHome::trash() + "/files/" + fs::path(root).filename().string());
}

TEST_F(FileCommandsTest, TrashOfNothingFindsNoFile) {
    EXPECT_EQ(error_of(call("trash_path", {{"path", root + "/in/none"}})), "файл не найден");
}

TEST_F(FileCommandsTest, TrashFailureCarriesTheFacilityDescription) {
    // The home trash cannot be made when a file stands where its folder should be.
    fs::create_directories(std::string(std::getenv("XDG_DATA_HOME")));
    fs::remove_all(TemporaryHome::trash());
    write(TemporaryHome::trash(), "not a folder");
    const std::string file = root + "/in/stays.txt";
    write(file, "x");
    const std::string err = error_of(call("trash_path", {{"path", file}}));
    fs::remove(TemporaryHome::trash());
    EXPECT_EQ(err.rfind("Error during a `trash` operation: ", 0), 0u) << err;
    EXPECT_GT(err.size(), std::string("Error during a `trash` operation: ").size());
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(FileCommandsTest, TrashGivesASecondEntryOfTheSameNameAFreeNameAndItsOwnRecord) {
    write(root + "/in/a/same.txt", "first");
    write(root + "/in/b/same.txt", "second");
    EXPECT_EQ(outcome(call("trash_path", {{"path", root + "/in/a/same.txt"}})), "null");
    EXPECT_EQ(outcome(call("trash_path", {{"path", root + "/in/b/same.txt"}})), "null");
    const std::string trash = TemporaryHome::trash();
    EXPECT_EQ(read_file(trash + "/files/same.txt"), "first");
    EXPECT_EQ(read_file(trash + "/files/same.txt.2"), "second");
    EXPECT_NE(
        read_file(trash + "/info/same.txt.trashinfo").find("Path=" + root + "/in/a/same.txt\n"),
        std::string::npos);
    EXPECT_NE(
        read_file(trash + "/info/same.txt.2.trashinfo").find("Path=" + root + "/in/b/same.txt\n"),
        std::string::npos);
    for (const char* name : {"same.txt", "same.txt.2"}) {
        fs::remove(trash + "/files/" + name);
        fs::remove(trash + "/info/" + std::string(name) + ".trashinfo");
    }
}

// A folder on the way keeps turning into a link to a folder outside the scope. Whatever the
// swaps do between the check and the move, the file outside is never trashed: each call
// trashes the checked file inside, finds nothing, or refuses the path.
TEST_F(FileCommandsTest, TrashNeverReachesOutsideWhileAFolderIsSwappedForALink) {
    fs::create_directories(root + "/in/sub");
    write(root + "/out/target/item", "outside");
    // The real folder's handle follows it through the swaps' renames.
    const int inside = ::open((root + "/in/sub").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(inside, 0);
    const std::string trash = TemporaryHome::trash();
    int trashed = 0, refused = 0;
    {
        vexil::testing::FolderSwap swap(root + "/in/sub", root + "/out/target");
        for (int i = 0; i < 1500 && !HasFailure(); ++i) {
            const int fd = ::openat(inside, "item", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
            const std::string out = outcome(call("trash_path", {{"path", root + "/in/sub/item"}}));
            if (out == "null") {
                ++trashed;
                EXPECT_EQ(read_file(trash + "/files/item"), "") << "call " << i;
                fs::remove(trash + "/files/item");
                fs::remove(trash + "/info/item.trashinfo");
            } else {
                refused += out == outside_scope_text(root + "/in/sub/item");
            }
            EXPECT_EQ(read_file(root + "/out/target/item"), "outside")
                << "call " << i << ": " << out;
        }
    }
    ::close(inside);
    EXPECT_GT(trashed, 0);
    EXPECT_GT(refused, 0);
}

// An item on another file system than the home trash goes to the trash at the top of its
// mount, with a record whose path is relative to that top: ".Trash/<uid>" when ".Trash" is a
// shared folder with the sticky bit, else ".Trash-<uid>". The other file system is a tmpfs in
// this process's own mount namespace.
TEST_F(FileCommandsTest, TrashOnAnotherFileSystemGoesToTheTrashAtTheTopOfItsMount) {
    const std::string top = root + "/in/mnt";
    fs::create_directories(top);
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", top.c_str(), "tmpfs", 0, "mode=0755") != 0)
        GTEST_SKIP() << "a mount namespace of its own needs root";
    // The commands run on threads started now, which share this thread's mount namespace.
    vexil::testing::CommandHarness here;
    register_file_commands(here.table());
    here.app().state().manage(scope);
    const std::string user = std::to_string(::getuid());
    struct Case {
        bool shared;
        std::string trash;
    };
    for (const Case& c :
         {Case{false, top + "/.Trash-" + user}, Case{true, top + "/.Trash/" + user}}) {
        if (c.shared) {
            fs::create_directory(top + "/.Trash");
            ::chmod((top + "/.Trash").c_str(), 01777);
        }
        write(top + "/dir/item one", "x");
        EXPECT_EQ(outcome(here.call("trash_path", Json{{"path", top + "/dir/item one"}})), "null");
        EXPECT_FALSE(fs::exists(top + "/dir/item one"));
        EXPECT_EQ(read_file(c.trash + "/files/item one"), "x") << c.trash;
        EXPECT_NE(read_file(c.trash + "/info/item one.trashinfo").find("\nPath=dir/item%20one\n"),
                  std::string::npos);
        EXPECT_EQ(fs::status(c.trash).permissions(), fs::perms::owner_all) << c.trash;
    }
    ::umount(top.c_str());
}

struct InfoCase {
    const char* name;
    const char* path;
    std::time_t deleted;
    const char* text;
};

class TrashInfoTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(TrashInfoTest, RecordsTheEncodedPathAndTheLocalDeletionTime) {
    // The deletion time is local time; this process's zone is made UTC for the table.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(trash_info_text(GetParam().path, GetParam().deleted), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Records, TrashInfoTest,
    ::testing::Values(
        InfoCase{"Plain", "/home/u/notes.txt", 0,
                 "[Trash Info]\nPath=/home/u/notes.txt\nDeletionDate=1970-01-01T00:00:00\n"},
        InfoCase{"SpaceAndUtf8", "/home/u/r\xC3\xA9sum\xC3\xA9 1.txt", 1700000000,
                 "[Trash Info]\nPath=/home/u/r%C3%A9sum%C3%A9%201.txt\n"
                 "DeletionDate=2023-11-14T22:13:20\n"},
        InfoCase{"ReservedBytes", "rel/a%b#c?d\\e\x01~_.-", 86399,
                 "[Trash Info]\nPath=rel/a%25b%23c%3Fd%5Ce%01~_.-\n"
                 "DeletionDate=1970-01-01T23:59:59\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vexil::files
