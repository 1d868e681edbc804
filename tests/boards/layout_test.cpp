/*
 * Checks the rules for names of boards, tickets, objects and generation folders, and the helpers
 * that probe, create, list and remove folders on disk. The name tests are pure text; the others
 * work in the fixture's temporary folder through io_, while traced_ records the file calls made.
 * Tests that count calls clear that record between steps, so each count covers one step. Expected
 * errors are compared whole, path included, which makes the wording part of what is tested.
 */
#include "boards/layout.hpp"
#include "store_fixture.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vexil::boards {
namespace {

using namespace testing;

// The three flags are independent because one text may satisfy several rules: a ticket or a hash
// is also a valid board id.
struct NameCase {
    const char* label;
    std::string text;
    bool board_id;
    bool ticket;
    bool hash;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

class NameRulesTest : public ::testing::TestWithParam<NameCase> {};

// An accepted name is expected to give an empty error text, so one comparison covers both
// outcomes.
TEST_P(NameRulesTest, EachRuleAnswersItsOwnText) {
    const NameCase& c = GetParam();
    EXPECT_EQ(validate_board_id(c.text).error(), c.board_id ? "" : "неверный id доски");
    EXPECT_EQ(validate_ticket(c.text).error(), c.ticket ? "" : "неверный id транзакции доски");
    EXPECT_EQ(validate_object_hash(c.text).error(), c.hash ? "" : "неверный SHA-256 объекта доски");
}

// The board id limit lies between 80 and 81 characters. Refusing .deleted keeps a board from
// taking the name of the folder that holds deletion marks. HashUpper and HashNotHex have the full
// 64 characters with only the last one wrong, so a check of length or of a leading part would not
// catch them.
INSTANTIATE_TEST_SUITE_P(
    Names, NameRulesTest,
    ::testing::Values(NameCase{"Id80", std::string(80, 'b'), true, false, false},
                      NameCase{"Id81", std::string(81, 'b'), false, false, false},
                      NameCase{"Empty", "", false, false, false},
                      NameCase{"Dot", "a.b", false, false, false},
                      NameCase{"Deleted", ".deleted", false, false, false},
                      NameCase{"Token", "Board_1-x", true, false, false},
                      NameCase{"Ticket", kTicket1, true, true, false},
                      NameCase{"UpperTicket", "0B6F2A8E-4C1D-4E2F-9A3B-5C6D7E8F9012", true, false,
                               false},
                      NameCase{"Hash", hash_of('a'), true, false, true},
                      NameCase{"Hash63", std::string(63, 'a'), true, false, false},
                      NameCase{"HashUpper", std::string(63, 'a') + "A", true, false, false},
                      NameCase{"HashNotHex", std::string(63, 'a') + "g", true, false, false}),
    [](const auto& info) { return std::string(info.param.label); });

// This check is looser than head validation: g-007 passes here, while a head that names generation
// 3 as 03 is refused. The number still needs at least one digit and nothing but digits, and the
// ticket must be lower case.
TEST(GenerationNameTest, FormsThatGarbageCollectionRecognises) {
    EXPECT_TRUE(is_generation_dir_name("g-3-" + kTicket1));
    EXPECT_TRUE(is_generation_dir_name("g-007-" + kTicket1));
    EXPECT_FALSE(is_generation_dir_name("g--" + kTicket1));
    EXPECT_FALSE(is_generation_dir_name("g-1a-" + kTicket1));
    EXPECT_FALSE(is_generation_dir_name("g-1-0B6F2A8E-4C1D-4E2F-9A3B-5C6D7E8F9012"));
    EXPECT_FALSE(is_generation_dir_name("g-1"));
    EXPECT_EQ(generation_dir_name(12, kTicket1), "g-12-" + kTicket1);
}

class LayoutTest : public StoreFixture {};

// A probe has three outcomes: true for the right kind of entry, false for none, and an error for a
// link or the wrong kind.
TEST_F(LayoutTest, ProbesNeverFollowSymbolicLinks) {
    fs::create_directories(dir_ / "real");
    put_file(dir_ / "file", "x");
    fs::create_directory_symlink(dir_ / "real", dir_ / "link-dir");
    fs::create_symlink(dir_ / "file", dir_ / "link-file");
    const std::string d = dir_.str();
    EXPECT_TRUE(*check_board_dir(io_, d + "/real"));
    EXPECT_FALSE(*check_board_dir(io_, d + "/absent"));
    EXPECT_EQ(check_board_dir(io_, d + "/link-dir").error(),
              "неожиданный путь каталога доски: " + d + "/link-dir");
    EXPECT_EQ(check_board_dir(io_, d + "/file").error(),
              "неожиданный путь каталога доски: " + d + "/file");
    EXPECT_TRUE(*check_board_file(io_, d + "/file"));
    EXPECT_EQ(check_board_file(io_, d + "/link-file").error(),
              "неожиданный файл доски: " + d + "/link-file");
    EXPECT_EQ(check_board_file(io_, d + "/real").error(), "неожиданный файл доски: " + d + "/real");
    // A path that runs through a regular file fails with ENOTDIR, 20 on Linux, and must be
    // reported rather than taken for an absent file.
    EXPECT_EQ(check_board_file(io_, d + "/file/below").error(),
              d + "/file/below: Not a directory (os error 20)");
}

// The byte FF never occurs in UTF-8. It becomes U+FFFD, the bytes EF BF BD, and the y after it
// must survive.
TEST_F(LayoutTest, PathErrorTextReplacesInvalidUtf8) {
    EXPECT_EQ(path_error_text("/x/\xFFy", ENOENT),
              "/x/\xEF\xBF\xBDy: No such file or directory (os error 2)");
}

TEST_F(LayoutTest, EnsureSubdirSyncsParentOnlyWhenItCreates) {
    fs::create_directories(dir_ / "p");
    const std::string parent = (dir_ / "p").string();
    auto made = ensure_board_subdir(io_, parent, "child");
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(*made, parent + "/child");
    EXPECT_EQ(traced_.synced(), std::vector<std::string>{parent});
    // Drops the calls of the first run, so the zero counts below speak for the second run alone.
    traced_.clear();
    ASSERT_TRUE(ensure_board_subdir(io_, parent, "child").ok());
    EXPECT_EQ(traced_.count("fsync"), 0u);
    EXPECT_EQ(traced_.count("mkdir"), 0u);
}

// The link leads to a real folder, so following it would succeed; the refusal shows that the entry
// itself is examined.
TEST_F(LayoutTest, EnsureSubdirRefusesALinkInPlaceOfTheFolder) {
    fs::create_directories(dir_ / "p" / "target");
    fs::create_directory_symlink(dir_ / "p" / "target", dir_ / "p" / "child");
    EXPECT_EQ(ensure_board_subdir(io_, (dir_ / "p").string(), "child").error(),
              "неожиданный путь каталога доски: " + (dir_ / "p" / "child").string());
}

// Every folder of a brand-new data folder chain is made durable: the parent of each created
// folder is synced, up to the first folder that already existed.
TEST_F(LayoutTest, NewBaseChainSyncsEveryCreatedFoldersParent) {
    auto root = boards_root(io_, base_, true);
    ASSERT_TRUE(root.ok()) << root.error();
    EXPECT_EQ(**root, base_ + "/boards");
    std::vector<std::string> synced = traced_.synced();
    // Sorted because the order of the syncs is not part of the check. Three folders are created,
    // data, base_ inside it and boards inside that, hence three parents: the temporary folder,
    // data and base_.
    std::sort(synced.begin(), synced.end());
    const std::vector<std::string> expected = {dir_.str(), dir_.str() + "/data", base_};
    EXPECT_EQ(synced, expected);
    traced_.clear();
    ASSERT_TRUE(boards_root(io_, base_, true).ok());
    EXPECT_EQ(traced_.count("fsync"), 0u);
}

// base_ is a real folder and only boards is a link. Both modes of boards_root must refuse it, and
// board_dir must pass the same error on.
TEST_F(LayoutTest, BoardsRootAsSymbolicLinkIsRefused) {
    fs::create_directories(dir_ / "elsewhere");
    fs::create_directories(base_);
    fs::create_directory_symlink(dir_ / "elsewhere", root());
    const std::string text = "неожиданный путь каталога доски: " + root().string();
    EXPECT_EQ(boards_root(io_, base_, false).error(), text);
    EXPECT_EQ(boards_root(io_, base_, true).error(), text);
    EXPECT_EQ(board_dir(io_, base_, "b", true).error(), text);
}

TEST_F(LayoutTest, BoardDirChecksIdBeforeTouchingDisk) {
    EXPECT_EQ(board_dir(io_, base_, "a.b", true).error(), "неверный id доски");
    // An empty record proves that the bad id was refused before any file call, even though
    // creation was asked for.
    EXPECT_TRUE(traced_.calls().empty());
    // Has to come before the creating call: without leave to create, a missing board is an ok
    // result holding no path.
    auto absent = board_dir(io_, base_, "b", false);
    ASSERT_TRUE(absent.ok());
    EXPECT_FALSE(absent->has_value());
    auto made = board_dir(io_, base_, "b", true);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_TRUE(fs::is_directory(board("b")));
}

// The mark is a file named after the board, and an empty one is enough. A missing .deleted folder
// and one without the mark both mean not deleted, but a folder in the mark's place is an error,
// not a yes.
TEST_F(LayoutTest, TombstoneProbe) {
    EXPECT_FALSE(*is_board_deleted(io_, base_, "b"));
    fs::create_directories(root() / ".deleted");
    EXPECT_FALSE(*is_board_deleted(io_, base_, "b"));
    put_file(root() / ".deleted" / "b", "");
    EXPECT_TRUE(*is_board_deleted(io_, base_, "b"));
    fs::create_directories(root() / ".deleted" / "c");
    EXPECT_EQ(is_board_deleted(io_, base_, "c").error(),
              "неожиданный файл доски: " + (root() / ".deleted" / "c").string());
}

// Deleting through the link would empty keep, so the surviving file shows that only the link
// itself was removed.
TEST_F(LayoutTest, RemoveTreeRemovesLinksWithoutFollowingThem) {
    put_file(dir_ / "keep" / "precious", "data");
    put_file(dir_ / "gone" / "a" / "b", "x");
    fs::create_directory_symlink(dir_ / "keep", dir_ / "gone" / "link");
    ASSERT_EQ(remove_tree(io_, (dir_ / "gone").string()), 0);
    EXPECT_FALSE(fs::exists(dir_ / "gone"));
    EXPECT_EQ(read_file(dir_ / "keep" / "precious"), "data");
}

// The names come to about 80,000 bytes, enough to expose a listing that stops after a first small
// batch. The exact size also rules out the entries . and .. in the result.
TEST_F(LayoutTest, ListingSeesEveryEntryOfALargeFolder) {
    fs::create_directories(dir_ / "many");
    for (int i = 0; i < 3000; ++i)
        put_file(dir_ / "many" / ("entry-with-a-long-name-" + std::to_string(i)), "");
    std::vector<std::string> names;
    ASSERT_EQ(list_dir(io_, (dir_ / "many").string(), names), 0);
    EXPECT_EQ(names.size(), 3000u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "entry-with-a-long-name-2999"), 1);
}

} // namespace
} // namespace vexil::boards
