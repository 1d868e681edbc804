#include "files/trash.hpp"

#include <cstdlib>

#include "file_commands_fixture.hpp"

namespace vexil::files {
namespace {

namespace fs = std::filesystem;
using vexil::testing::error_of;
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

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(FileCommandsTest, TrashMovesAFileToTheHomeTrashWithItsRecord) {
    const std::string file = root + "/in/report one.txt";
    write(file, "content");
    EXPECT_EQ(outcome(call("trash_path", {{"path", file}})), "null");
    EXPECT_FALSE(fs::exists(file));
    const std::string trashed = TemporaryHome::trash() + "/files/report one.txt";
    EXPECT_EQ(read_text(trashed), "content");
    const std::string info = read_text(TemporaryHome::trash() + "/info/report one.txt.trashinfo");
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

} // namespace
} // namespace vexil::files
