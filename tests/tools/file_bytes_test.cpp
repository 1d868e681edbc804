/*
 * Checks that replace_if_changed writes an output only when its bytes differ, and that
 * read_file_bytes returns a file whole. Each parameterised case puts an optional old file in a
 * fresh folder, calls the function once, then compares result, content, file identity and folder
 * listing. The identity is what tells a skipped write from a rewrite with equal bytes, which the
 * content alone could not show. The plain tests cover the failures and a large file.
 */
#include "tools/file_bytes.hpp"

#include "support/file_content.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace vexil::tools {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// The identity of a file: a file written anew and renamed over it has another inode, and a file
// left alone keeps its modification time to the nanosecond.
struct Identity {
    ino_t inode = 0;
    timespec modified{};

    // Compares field by field because timespec, a C struct, has no equality operator.
    friend bool operator==(const Identity& a, const Identity& b) {
        return a.inode == b.inode && a.modified.tv_sec == b.modified.tv_sec &&
               a.modified.tv_nsec == b.modified.tv_nsec;
    }
};

Identity identity_of(const std::filesystem::path& path) {
    struct ::stat st {};
    // EXPECT_EQ and not ASSERT_EQ, since the fatal form returns without a value and cannot stand
    // in a function that returns one. After a failure the zeroed st is used.
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_ino, st.st_mtim};
}

// Every name in the folder, so that a left-over temporary file shows.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives names in no fixed order, so they are sorted to compare with a
    // written list.
    std::sort(names.begin(), names.end());
    return names;
}

struct ReplaceCase {
    std::string name;
    // The output as it is before the call; none when there is no file yet.
    std::optional<std::string> before;
    std::string bytes;
    // The expected return value, which also tells whether the file's identity must change.
    bool replaced;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplaceIfChangedTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceIfChangedTest, ReplacesAnOutputOnlyWhenItsBytesChange) {
    const ReplaceCase& c = GetParam();
    testing::TempDir dir;
    const auto out = dir / "asset_streams.bin";
    std::optional<Identity> old;
    if (c.before) {
        testing::write_file(out, *c.before);
        old = identity_of(out);
    }
    EXPECT_EQ(replace_if_changed(out, c.bytes), c.replaced);
    EXPECT_EQ(testing::read_file(out), c.bytes);
    if (old) {
        // Both sides must agree: for "same_bytes" the identity is equal and replaced is false, for
        // "longer" the identity differs and replaced is true.
        EXPECT_EQ(identity_of(out) == *old, !c.replaced) << "the file was left alone";
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"asset_streams.bin"});
}

// "same_size_other_bytes" passes the size comparison and so forces the content to be read, while
// "longer" and "emptied" are settled by size alone. The binary case gives its length of 3
// explicitly, because a string made from the bare literal would stop at the NUL. "absent" has no
// earlier identity to compare.
INSTANTIATE_TEST_SUITE_P(Outputs, ReplaceIfChangedTest,
                         ::testing::Values(ReplaceCase{"absent", std::nullopt, "streams", true},
                                           ReplaceCase{"same_bytes", "streams", "streams", false},
                                           ReplaceCase{"same_empty", "", "", false},
                                           ReplaceCase{"same_size_other_bytes", "streams",
                                                       "Streams", true},
                                           ReplaceCase{"longer", "streams", "streams!", true},
                                           ReplaceCase{"emptied", "streams", "", true},
                                           ReplaceCase{"binary_with_nul", std::string("a\0b", 3),
                                                       std::string("a\0c", 3), true}),
                         [](const auto& info) { return info.param.name; });

TEST(FileBytesTest, AnOutputThatCannotBeReplacedIsAnErrorNamingItAndLeavesNothingBehind) {
    testing::TempDir dir;
    // A directory in the output's place lets the temporary file be written but makes the rename
    // fail, so the listing below proves that the temporary file is removed on that path.
    std::filesystem::create_directory(dir / "asset_table.cpp");
    EXPECT_THAT([&] { replace_if_changed(dir / "asset_table.cpp", "table"); },
                ThrowsMessage<std::system_error>(HasSubstr("asset_table.cpp")));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"asset_table.cpp"});

    // Here the parent folder is absent, so opening the temporary file fails already; the message
    // must still name the output.
    EXPECT_THAT([&] { replace_if_changed(dir / "missing" / "asset_table.cpp", "table"); },
                ThrowsMessage<std::system_error>(HasSubstr("missing/asset_table.cpp")));
}

TEST(FileBytesTest, ReadsWholeFilesAndNamesOneThatIsNotThere) {
    testing::TempDir dir;
    // With the 4 bytes added below the file has 200,004 bytes, more than three reads of 65,536
    // (196,608), so the pieces must be joined in order. The NUL near the end shows that the
    // length, not a terminator, bounds the text.
    const std::string large(200'000, 'x');
    testing::write_file(dir / "large.js", large + std::string("\0end", 4));
    EXPECT_EQ(read_file_bytes(dir / "large.js"), large + std::string("\0end", 4));
    EXPECT_THAT([&] { read_file_bytes(dir / "gone.js"); },
                ThrowsMessage<std::system_error>(HasSubstr("gone.js")));
}

} // namespace
} // namespace vexil::tools
