/*
 * Checks how a file's metadata turns into an answer. lower_extension and file_time_millis are
 * called directly with tables and edge values; stat, path_info and the scope's refusals go through
 * the command harness. Those tests make real files, links, modes and times below the fixture's
 * root, where "in" is inside the scope and "out" is not, and compare the JSON or the error text.
 */
#include "files/file_info.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "file_commands_fixture.hpp"
#include "text_case.hpp"

namespace vexil::files {
namespace {

namespace fs = std::filesystem;
using vexil::testing::error_of;
using vexil::testing::json_of;

class Extension : public ::testing::TestWithParam<TextCase> {};

TEST_P(Extension, IsTheLowerCasedPartAfterTheLastDot) {
    EXPECT_EQ(lower_extension(GetParam().input), GetParam().expected);
}

// A dot counts only with a name before it, so ".bashrc" has no extension, and "a.tar.gz" gives
// just "gz". An extension that is not valid UTF-8 gives an empty string, not its raw bytes.
INSTANTIATE_TEST_SUITE_P(Cases, Extension,
                         ::testing::Values(TextCase{"upper", "report.PDF", "pdf"},
                                           TextCase{"last_dot", "a.tar.gz", "gz"},
                                           TextCase{"ends_in_dot", "ends.", ""},
                                           TextCase{"leading_dot_only", ".bashrc", ""},
                                           TextCase{"no_dot", "noext", ""},
                                           TextCase{"photo", "Scan.JPG", "jpg"},
                                           TextCase{"cyrillic", "фото.ДЖПГ", "джпг"},
                                           // Full lower-casing: one character becomes two.
                                           TextCase{"one_to_two", "x.İ", "i\xCC\x87"},
                                           TextCase{"not_utf8", "bad.\xFF", ""}),
                         case_label);

TEST(FileTimeMillis, TruncatesSaturatesAndRefusesTimesBeforeTheEpoch) {
    // 1 s and 999999999 ns are 1999.999999 ms; the fraction is dropped, not rounded up to 2000.
    EXPECT_EQ(file_time_millis({1, 999999999}), 1999u);
    EXPECT_EQ(file_time_millis({0, 0}), 0u);
    // This is half a second before the epoch, -500 ms. The result is unsigned, so such a time has
    // no value instead of wrapping round.
    EXPECT_EQ(file_time_millis({-1, 500000000}), std::nullopt);
    // With a 64-bit time_t this is about 9.2e18 seconds, and 1000 times that is beyond the 1.8e19
    // a uint64 can hold, so the result stays at the maximum.
    EXPECT_EQ(file_time_millis({std::numeric_limits<time_t>::max(), 0}),
              std::numeric_limits<std::uint64_t>::max());
}

TEST_F(FileCommandsTest, StatReportsSizeTimeKindAndWriteBits) {
    const std::string file = root + "/in/a.txt";
    write(file, "hello");
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time. Its 123456789 ns become the 123 at the end of 1700000000123.
    const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(json_of(call("stat", {{"path", file}})).dump(),
              R"({"size":5,"modified":1700000000123,"isDir":false,"readonly":false})");
    // A folder reports size 0, whatever size the file system keeps for the directory itself.
    EXPECT_EQ(json_of(call("stat", {{"path", root + "/in"}}))["size"], 0);
    EXPECT_EQ(json_of(call("stat", {{"path", root + "/in"}}))["isDir"], true);
}

TEST_F(FileCommandsTest, ReadonlyMeansNoWriteBitAtAll) {
    const std::string file = root + "/in/m";
    write(file);
    // At 0464 the owner cannot write but the group can, and that single bit is enough to make
    // readonly false. Testing the owner's bit alone would pass the first two modes and fail this
    // one.
    for (auto [mode, readonly] : {std::pair{0444, true}, {0644, false}, {0464, false}}) {
        ASSERT_EQ(chmod(file.c_str(), static_cast<mode_t>(mode)), 0);
        EXPECT_EQ(json_of(call("stat", {{"path", file}}))["readonly"], readonly)
            << std::oct << mode;
    }
}

// The file's time is one day before the epoch. stat still succeeds and answers null for
// `modified`, in line with file_time_millis giving no value.
TEST_F(FileCommandsTest, StatOfATimeBeforeTheEpochHasNoModified) {
    const std::string file = root + "/in/old";
    write(file);
    const timespec times[2] = {{0, UTIME_OMIT}, {-86400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_TRUE(json_of(call("stat", {{"path", file}}))["modified"].is_null());
}

TEST_F(FileCommandsTest, StatFollowsLinks) {
    // Eight bytes, so that a size of 8 can come from the target alone: a link's own size is the
    // length of the path it stores, which is longer here.
    write(root + "/in/target", "12345678");
    fs::create_symlink(root + "/in/target", root + "/in/file-link");
    fs::create_directory_symlink(root + "/in", root + "/in/dir-link");
    fs::create_symlink(root + "/in/gone", root + "/in/dangling");
    EXPECT_EQ(json_of(call("stat", {{"path", root + "/in/file-link"}}))["size"], 8);
    const Json dir = json_of(call("stat", {{"path", root + "/in/dir-link"}}));
    EXPECT_EQ(dir["isDir"], true);
    EXPECT_EQ(dir["size"], 0);
    // A dangling link's normal form is the link itself, inside the scope; stat then fails.
    EXPECT_EQ(error_of(call("stat", {{"path", root + "/in/dangling"}})),
              root + "/in/dangling: No such file or directory (os error 2)");
}

// Each command must refuse with the same text, which names the path as it was passed.
TEST_F(FileCommandsTest, GuardedCommandsRefusePathsOutsideTheScope) {
    const std::string outside = root + "/out";
    for (const char* command : {"stat", "read_dir", "path_info", "trash_path"}) {
        EXPECT_EQ(error_of(call(command, {{"path", outside}})),
                  "путь вне разрешённой области: " + outside)
            << command;
    }
    // Called apart from the loop because it also needs `extensions`; without them the argument
    // error would come before the scope's refusal.
    EXPECT_EQ(
        error_of(call("sibling_files", {{"path", outside + "/a.pdf"}, {"extensions", {"pdf"}}})),
        "путь вне разрешённой области: " + outside + "/a.pdf");
}

TEST_F(FileCommandsTest, PathInfoOfExistingAndMissingPaths) {
    fs::create_directory_symlink(root + "/in", root + "/in/link");
    // The trailing slash and the link both vanish from the canonical form, which names the folder
    // the link points to.
    EXPECT_EQ(json_of(call("path_info", {{"path", root + "/in/link/"}})).dump(),
              R"({"exists":true,"isDir":true,"canonical":")" + root + R"(/in"})");
    // A missing path is an answer with exists false, not an error. The folder x does not exist
    // either, so "x/.." cancels out and leaves /in/y.
    EXPECT_EQ(json_of(call("path_info", {{"path", root + "/in/x/../y"}})).dump(),
              R"({"exists":false,"isDir":false,"canonical":")" + root + R"(/in/y"})");
}

TEST_F(FileCommandsTest, PathInfoOfARelativePathCountsFromTheCurrentFolder) {
    write(root + "/in/rel.txt");
    ASSERT_EQ(chdir((root + "/in").c_str()), 0);
    const Json info = json_of(call("path_info", {{"path", "rel.txt"}}));
    // Restored before the comparison, because the current folder is shared by the whole process
    // and later tests would otherwise start in this one.
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(info.dump(),
              R"({"exists":true,"isDir":false,"canonical":")" + root + R"(/in/rel.txt"})");
}

} // namespace
} // namespace vexil::files
