/*
 * Runs the read_dir and sibling_files commands through the fixture's call() against real files,
 * folders and links, and compares the JSON or error text that comes back. Each test first builds
 * its own folder under root + "/in", the one folder the fixture allows, then makes its calls. The
 * expected values pin sort order, record layout, size limits and error wording, so a change in any
 * of these shows up here.
 */
#include "files/dir_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_commands_fixture.hpp"

namespace vexil::files {
namespace {

namespace fs = std::filesystem;
using vexil::testing::error_of;
using vexil::testing::json_of;

// Keeps the order of the list, so a comparison with its result checks the sorting too.
std::vector<std::string> names_of(const Json& list) {
    std::vector<std::string> out;
    for (const Json& e : list)
        out.push_back(e["name"].get<std::string>());
    return out;
}

// Creates count empty files named prefix, a zero-padded number and suffix.
void make_files(const std::string& dir, int count, const std::string& prefix = "f",
                const std::string& suffix = "") {
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        char number[16];
        // Zero padding makes name order equal number order: f00009 sorts before f00010, where f9
        // would sort after f10.
        std::snprintf(number, sizeof number, "%05d", i);
        const std::string name = prefix + number + suffix;
        const int fd = ::open((dir + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        // A failed ASSERT leaves only this helper; the calling test is marked failed but runs on
        // with fewer files.
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
}

TEST_F(FileCommandsTest, ReadDirPutsFoldersFirstThenCaseInsensitiveNamesThenExactNames) {
    const std::string dir = root + "/in/d";
    for (const char* name : {"b.txt", "A.txt", "a.txt"})
        write(dir + "/" + name);
    fs::create_directories(dir + "/Z");
    // By name alone "Z" would come last. "A.txt" and "a.txt" tie when case is ignored, so the
    // exact names decide, with 'A' before 'a'.
    EXPECT_EQ(names_of(json_of(call("read_dir", {{"path", dir}}))),
              (std::vector<std::string>{"Z", "A.txt", "a.txt", "b.txt"}));
}

TEST_F(FileCommandsTest, ReadDirRecordsInTheirKeyOrder) {
    const std::string dir = root + "/in/d";
    write(dir + "/Scan.JPG", "abc");
    fs::create_directories(dir + "/photos.2024");
    fs::create_directory_symlink(dir + "/photos.2024", dir + "/link.dir");
    fs::create_symlink(dir + "/nowhere", dir + "/dangling.lnk");
    // The access time is left alone. The modification time is 1600000000 s plus 5000000 ns, which
    // is 5 ms, hence 1600000000005 in the record below.
    const timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 5000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/Scan.JPG").c_str(), times, 0), 0);

    // The trailing slash of the folder is not doubled in the entry paths.
    const Json list = json_of(call("read_dir", {{"path", dir + "/"}}));
    // Must stop the test on a mismatch, since the lines below index up to list[3].
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]["name"], "link.dir"); // a link to a folder counts as a folder
    EXPECT_EQ(list[0]["ext"], "");
    EXPECT_EQ(list[1]["name"], "photos.2024");
    EXPECT_EQ(list[1]["ext"], "");
    // Comparing the dumped text also fixes the order of the keys. A dangling link is still listed,
    // as a file of size 0 with a null time.
    EXPECT_EQ(list[2].dump(),
              R"({"name":"dangling.lnk","path":")" + dir +
                  R"(/dangling.lnk","isDir":false,"size":0,"modified":null,"ext":"lnk"})");
    EXPECT_EQ(list[3].dump(),
              R"({"name":"Scan.JPG","path":")" + dir +
                  R"(/Scan.JPG","isDir":false,"size":3,"modified":1600000000005,"ext":"jpg"})");
}

// At exactly 5000 entries nothing is left out, so the last element is an ordinary record.
TEST_F(FileCommandsTest, ReadDirOfExactlyTheLimitHasNoMarker) {
    const std::string dir = root + "/in/full";
    make_files(dir, 5000);
    const Json list = json_of(call("read_dir", {{"path", dir}}));
    ASSERT_EQ(list.size(), 5000u);
    EXPECT_FALSE(list.back().contains("omitted"));
}

TEST_F(FileCommandsTest, ReadDirSortsBeforeItCapsAndEndsWithTheMarker) {
    const std::string dir = root + "/in/big";
    make_files(dir, 5002);
    // A folder sorts first although its name sorts last, so the cap must come after the sort.
    fs::create_directories(dir + "/zz");
    const Json list = json_of(call("read_dir", {{"path", dir}}));
    // 5002 files and one folder make 5003 entries. The 5000 kept are "zz" and f00000 to f04998;
    // the marker follows as element 5001 and counts the 3 dropped, f04999 to f05001.
    ASSERT_EQ(list.size(), 5001u);
    EXPECT_EQ(list[0]["name"], "zz");
    EXPECT_EQ(list[1]["name"], "f00000");
    EXPECT_EQ(list[4999]["name"], "f04998");
    EXPECT_EQ(list[5000].dump(),
              R"({"name":"","path":")" + dir +
                  R"(#omitted","isDir":false,"size":0,"modified":null,"ext":"","omitted":3})");
}

TEST_F(FileCommandsTest, ReadDirOfAMissingFolderNamesThePath) {
    const std::string dir = root + "/in/none";
    EXPECT_EQ(error_of(call("read_dir", {{"path", dir}})),
              dir + ": No such file or directory (os error 2)");
}

TEST_F(FileCommandsTest, SiblingFilesMatchesExtensionsOfRegularVisibleFiles) {
    const std::string dir = root + "/in/s";
    for (const char* name : {"a.pdf", "B.Pdf", ".hidden.pdf", "c.txt", "noext"})
        write(dir + "/" + name);
    fs::create_directories(dir + "/c.pdf");
    fs::create_symlink(dir + "/a.pdf", dir + "/link.pdf");
    fs::create_symlink(dir + "/gone", dir + "/dangling.pdf");
    // "PDF" has to match "a.pdf" and "B.Pdf" alike. The hidden file, the folder c.pdf and the
    // dangling link drop out, while the link to a regular file stays, as does the file asked
    // about.
    const Json found =
        json_of(call("sibling_files", {{"path", dir + "/a.pdf"}, {"extensions", {"PDF"}}}));
    std::vector<std::string> got = found.get<std::vector<std::string>>();
    // Sorted here so that the test does not depend on the order of the answer.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{dir + "/B.Pdf", dir + "/a.pdf", dir + "/link.pdf"}));
}

TEST_F(FileCommandsTest, SiblingFilesEdgeCases) {
    const std::string dir = root + "/in/s";
    write(dir + "/a.pdf");
    write(dir + "/plain");
    // An empty list of extensions matches nothing rather than everything.
    EXPECT_EQ(
        json_of(call("sibling_files", {{"path", dir + "/a.pdf"}, {"extensions", Json::array()}})),
        Json::array());
    // A leading dot never matches; the empty extension matches names without one.
    EXPECT_EQ(json_of(call("sibling_files", {{"path", dir + "/a.pdf"}, {"extensions", {".pdf"}}})),
              Json::array());
    EXPECT_EQ(json_of(call("sibling_files", {{"path", dir + "/a.pdf"}, {"extensions", {""}}})),
              Json::array({dir + "/plain"}));
    // The error names the parent folder, not the file passed in.
    EXPECT_EQ(
        error_of(call("sibling_files", {{"path", dir + "/gone/x.pdf"}, {"extensions", {"pdf"}}})),
        dir + "/gone: No such file or directory (os error 2)");
}

TEST_F(FileCommandsTest, SiblingFilesOfABareNameHasNoFolder) {
    // A bare name lies outside the fixture's allowed folder, so it is allowed by itself first.
    scope_allow_file(*scope, "notes.txt");
    EXPECT_EQ(error_of(call("sibling_files", {{"path", "notes.txt"}, {"extensions", {"txt"}}})),
              "notes.txt: нет папки");
}

TEST_F(FileCommandsTest, SiblingFilesStopsAtItsLimit) {
    const std::string dir = root + "/in/many";
    make_files(dir, static_cast<int>(kSiblingLimit) + 5, "p", ".pdf");
    // x.pdf does not exist; only its folder has to. Five matches beyond the limit are dropped with
    // no marker, unlike in read_dir.
    const Json found =
        json_of(call("sibling_files", {{"path", dir + "/x.pdf"}, {"extensions", {"pdf"}}}));
    EXPECT_EQ(found.size(), kSiblingLimit);
}

} // namespace
} // namespace vexil::files
