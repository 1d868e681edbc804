/*
 * Lays out board folders by hand and checks what the read side of the store returns for them:
 * envelopes, assets, restore candidates and the board list. Each test starts from an empty
 * temporary store, writes files straight to disk, then calls the readers through io_, which runs
 * over the traced file layer. Results are dereferenced directly where success is expected, and
 * error texts are compared literally, so a change of wording in the readers shows up here.
 */
#include "boards/reader.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>

namespace vexil::boards {
namespace {

using namespace testing;

// Adds a ready-made board to the shared store fixture; a test that wants it must call
// put_two_generations itself, as the listing tests need the root without it.
class ReaderTest : public StoreFixture {
protected:
    // Board "b": generation 2 (current, asset c) and 1 (previous), plus the folder of an
    // older generation 0... that the head no longer names.
    void put_two_generations() {
        // The head is an object with "current" and "previous" records; only the current one lists
        // an asset, so the previous one has an empty asset list.
        put_board("b", "{\"current\":" + generation_json(2, kTicket2, 'b', quoted_hash('c')) +
                           ",\"previous\":" + generation_json(1, kTicket1, 'a') + "}");
        put_envelope("b", 1, kTicket1, "envelope one");
        put_envelope("b", 2, kTicket2, "envelope two");
        // A complete envelope on disk that the head leaves out: a reader that searched the folders
        // instead of following the head would find it.
        put_envelope("b", 3, kTicket3, "not named by the head");
        put_file(board("b") / "assets" / hash_of('c'), "asset c");
        // An empty asset that neither generation record lists, used to show that zero bytes is a
        // valid result and that the head is not consulted for assets.
        put_file(board("b") / "assets" / hash_of('e'), "");
    }
};

TEST_F(ReaderTest, EnvelopesOfTheTwoNamedGenerations) {
    put_two_generations();
    EXPECT_EQ(text_of(*read_board_envelope(io_, base_, "b", 2)), "envelope two");
    EXPECT_EQ(text_of(*read_board_envelope(io_, base_, "b", 1)), "envelope one");
    EXPECT_EQ(read_board_envelope(io_, base_, "b", 3).error(), "BOARD_ENVELOPE_NOT_FOUND");
    EXPECT_EQ(read_board_envelope(io_, base_, "other", 1).error(), "BOARD_ENVELOPE_NOT_FOUND");
    // The damage grows step by step on the same board: a whole generation folder, then one
    // envelope file, then the head. Each gives the same error as a generation that was never
    // there.
    fs::remove_all(board("b") / generation_dir_name(1, kTicket1));
    EXPECT_EQ(read_board_envelope(io_, base_, "b", 1).error(), "BOARD_ENVELOPE_NOT_FOUND");
    fs::remove(board("b") / generation_dir_name(2, kTicket2) / "envelope.bin");
    EXPECT_EQ(read_board_envelope(io_, base_, "b", 2).error(), "BOARD_ENVELOPE_NOT_FOUND");
    fs::remove(board("b") / "head.json");
    EXPECT_EQ(read_board_envelope(io_, base_, "b", 2).error(), "BOARD_ENVELOPE_NOT_FOUND");
}

TEST_F(ReaderTest, AssetsReadExactBytesWhetherReferencedOrNot) {
    put_two_generations();
    EXPECT_EQ(text_of(*read_board_asset(io_, base_, "b", hash_of('c'))), "asset c");
    auto empty = read_board_asset(io_, base_, "b", hash_of('e'));
    // Success is asserted first because an empty asset and a failed read must stay
    // distinguishable.
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(read_board_asset(io_, base_, "b", hash_of('d')).error(), "BOARD_ASSET_NOT_FOUND");
    EXPECT_EQ(read_board_asset(io_, base_, "nope", hash_of('c')).error(), "BOARD_ASSET_NOT_FOUND");
    // A board folder without an assets folder inside gives the same answer as a board that does
    // not exist.
    fs::create_directories(board("bare"));
    EXPECT_EQ(read_board_asset(io_, base_, "bare", hash_of('c')).error(), "BOARD_ASSET_NOT_FOUND");
}

TEST_F(ReaderTest, InputIsCheckedBeforeTheDisk) {
    // "ABC" is not 64 hex digits, and the board is absent too; the hash message shows that the
    // argument check answers first.
    EXPECT_EQ(read_board_asset(io_, base_, "missing", "ABC").error(),
              "неверный SHA-256 объекта доски");
    EXPECT_EQ(read_board_asset(io_, base_, "a.b", hash_of('c')).error(), "неверный id доски");
    EXPECT_EQ(read_board_envelope(io_, base_, "a.b", 1).error(), "неверный id доски");
    EXPECT_EQ(load_board_candidates(io_, base_, "a.b").error(), "неверный id доски");
    // Works because io_ is built over traced_: an access to the disk through it would have left a
    // recorded call.
    EXPECT_TRUE(traced_.calls().empty());
}

TEST_F(ReaderTest, CandidatesCurrentFirstWithoutFolderNames) {
    put_two_generations();
    auto list = load_board_candidates(io_, base_, "b");
    ASSERT_TRUE(list.ok()) << list.error();
    // The exact dump pins the order, current before previous, and shows that the records'
    // "directory" member is not passed on.
    EXPECT_EQ(dump_json(candidates_json(*list)), "[{\"generation\":2,\"hash\":\"" + hash_of('b') +
                                                     "\",\"assetHashes\":[\"" + hash_of('c') +
                                                     "\"]},{\"generation\":1,\"hash\":\"" +
                                                     hash_of('a') + "\",\"assetHashes\":[]}]");
    // An unknown board yields an empty list, not an error, unlike reading its envelope.
    EXPECT_TRUE(load_board_candidates(io_, base_, "none")->empty());
}

TEST_F(ReaderTest, TombstonedBoardHasNoCandidatesButStillReads) {
    put_two_generations();
    // A tombstone is a file under .deleted named after the board; the board's own folder stays
    // untouched, which is why the reads below still work.
    put_file(root() / ".deleted" / "b", "");
    EXPECT_TRUE(load_board_candidates(io_, base_, "b")->empty());
    EXPECT_EQ(text_of(*read_board_envelope(io_, base_, "b", 2)), "envelope two");
    EXPECT_EQ(text_of(*read_board_asset(io_, base_, "b", hash_of('c'))), "asset c");
}

TEST_F(ReaderTest, MalformedHeadIsListedButUnreadable) {
    // JSON cut off after the key, so the head exists but cannot be parsed. Listing does not fail
    // on it, while both readers of its content do.
    put_board("bad", "{\"current\":");
    auto ids = list_boards(io_, base_);
    ASSERT_TRUE(ids.ok()) << ids.error();
    EXPECT_EQ(*ids, std::vector<std::string>{"bad"});
    const std::string prefix = "повреждён указатель поколений доски: ";
    EXPECT_TRUE(read_board_envelope(io_, base_, "bad", 1).error().starts_with(prefix));
    EXPECT_TRUE(load_board_candidates(io_, base_, "bad").error().starts_with(prefix));
}

TEST_F(ReaderTest, ListingKeepsOnlyLiveBoardsInByteOrder) {
    const std::string generation = generation_json(1, kTicket1, 'a');
    const std::string head = "[" + generation + ",null]";
    for (const char* id : {"a", "B", "_x", "gone"})
        put_board(id, head);
    // From here on each entry is left out for its own reason: no head, a tombstone, a trash
    // folder, an id with dots, a symlink to a live board, a plain file, and a head.json that is a
    // folder.
    fs::create_directories(board("no-head"));
    put_file(root() / ".deleted" / "gone", "");
    fs::create_directories(root() / (".trash-" + kTicket1));
    put_board("not.an.id", head);
    fs::create_directory_symlink(board("a"), board("link"));
    put_file(root() / "plainfile", "");
    fs::create_directories(board("headdir") / "head.json");
    auto ids = list_boards(io_, base_);
    ASSERT_TRUE(ids.ok()) << ids.error();
    // Plain byte order, not alphabetical: 'B' is 0x42, '_' is 0x5F and 'a' is 0x61.
    EXPECT_EQ(*ids, (std::vector<std::string>{"B", "_x", "a"}));
}

TEST_F(ReaderTest, ListingWithoutRootIsEmptyAndAFailedListingNamesTheRoot) {
    EXPECT_TRUE(list_boards(io_, base_)->empty());
    fs::create_directories(root());
    traced_.fail_at(2, EIO); // lstat of the root, then the open of its listing
    // EIO is number 5 on Linux; the message joins the failing path, the system's text and that
    // number.
    EXPECT_EQ(list_boards(io_, base_).error(),
              root().string() + ": Input/output error (os error 5)");
}

} // namespace
} // namespace vexil::boards
