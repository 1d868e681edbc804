/*
 * Checks what the clean-up of the board store removes and, above all, what it leaves: garbage
 * collection in a board, deletion with its tombstone, discarding a ticket, purging trash folders,
 * and the sweep that purges and collects over the whole store. Each test builds a store on disk,
 * runs the operations through io_ and looks at the files left. traced_ records the file calls and
 * can make a chosen one fail. Collection works from a Head read beforehand: a well-formed
 * generation or asset which that head does not name is garbage, while links and names of another
 * form stay.
 */
#include "boards/cleanup.hpp"
#include "boards/commit.hpp"
#include "boards/reader.hpp"
#include "store_fixture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vexil::boards {
namespace {

using namespace testing;

class CleanupTest : public StoreFixture {
protected:
    // Board "b" with current generation 2 (asset 2) and previous 1 (asset 1).
    Head put_two_generations() {
        // The head names both generations and their assets, so none of the folders and files made
        // below counts as garbage.
        put_board("b", "{\"current\":" + generation_json(2, kTicket2, 'b', quoted_hash('2')) +
                           ",\"previous\":" + generation_json(1, kTicket1, 'a', quoted_hash('1')) +
                           "}");
        put_envelope("b", 1, kTicket1, "one");
        put_envelope("b", 2, kTicket2, "two");
        put_file(board("b") / "assets" / hash_of('1'), "1");
        put_file(board("b") / "assets" / hash_of('2'), "2");
        fs::create_directories(board("b") / "staging");
        // Both layers are unwrapped without a check, so the head written above has to be readable.
        return **read_board_head(io_, board("b").string());
    }
    // A ticket-like folder under staging whose modification time is age_s seconds before now.
    void put_aged(const std::string& name, long age_s) {
        const fs::path p = board("b") / "staging" / name;
        fs::create_directories(p);
        // The time is set from now_ down to the nanosecond, so that ages of 3600 and 3601 seconds
        // fall exactly on either side of the limit.
        const timespec t{now_.tv_sec - age_s, now_.tv_nsec};
        const timespec times[2] = {t, t};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
    bool exists(const fs::path& p) {
        // Looks at the entry itself and does not follow a link, so a link with a missing target
        // still counts as existing.
        return fs::symlink_status(p).type() != fs::file_type::not_found;
    }

    // Handed to the operations that take a lock; collect_board_garbage and purge_board_trash have
    // no such parameter and are called without it.
    BoardLockHandle lock_ = std::make_shared<PoisonMutex>();
};

TEST_F(CleanupTest, GarbageCollectionRemovesOnlyTheStoresOwnUnreferencedNames) {
    const Head head = put_two_generations();
    const std::string u = kTicket3;
    // The first two names have the store's form, digits and then a ticket, and no generation of
    // the head uses them. The others differ in one point each: no digits, a letter among the
    // digits, a ticket in capitals, or another name altogether.
    for (const std::string& name :
         {"g-3-" + u, "g-007-" + u, "g--" + u, "g-1x-" + u,
          std::string("g-4-2D8B4C0A-6E3F-4041-9C5D-7E8F90123456"), std::string("notes")})
        fs::create_directories(board("b") / name);
    put_file(board("b") / "assets" / hash_of('9'), "unreferenced");
    put_file(board("b") / "assets" / std::string(63, '9'), "short name");
    put_file(board("b") / "assets" / (std::string(63, '9') + "A"), "upper case");
    // The name is a well-formed hash that nothing refers to, but the entry is a link, so it has to
    // stay; its target does not even exist.
    fs::create_symlink(dir_ / "elsewhere", board("b") / "assets" / hash_of('8'));
    put_aged(kTicket1, 3600);
    put_aged(kTicket2, 3601);
    put_aged(kTicket3, -500); // modified in the future
    // Far older than the limit, but not named like a ticket, so its age does not count.
    put_aged("tmp", 100000);

    collect_board_garbage(io_, board("b").string(), head);

    EXPECT_FALSE(exists(board("b") / ("g-3-" + u)));
    EXPECT_FALSE(exists(board("b") / ("g-007-" + u)));
    for (const std::string& kept :
         {"g-1-" + kTicket1, "g-2-" + kTicket2, "g--" + u, "g-1x-" + u,
          std::string("g-4-2D8B4C0A-6E3F-4041-9C5D-7E8F90123456"), std::string("notes")})
        EXPECT_TRUE(exists(board("b") / kept)) << kept;
    EXPECT_FALSE(exists(board("b") / "assets" / hash_of('9')));
    for (const std::string& kept : {hash_of('1'), hash_of('2'), std::string(63, '9'),
                                    std::string(63, '9') + "A", hash_of('8')})
        EXPECT_TRUE(exists(board("b") / "assets" / kept)) << kept;
    EXPECT_TRUE(exists(board("b") / "staging" / kTicket1)) << "exactly 3600 s old is kept";
    EXPECT_FALSE(exists(board("b") / "staging" / kTicket2)) << "3601 s old is removed";
    EXPECT_TRUE(exists(board("b") / "staging" / kTicket3));
    EXPECT_TRUE(exists(board("b") / "staging" / "tmp"));
}

TEST_F(CleanupTest, GarbageCollectionRemovesNothingThroughALink) {
    const Head head = put_two_generations();
    put_file(dir_ / "outside" / "keep", "mine");
    // A real folder of this name would be collected, as the head has no generation 9; only its
    // being a link saves it and the file behind it.
    fs::create_directory_symlink(dir_ / "outside", board("b") / ("g-9-" + kTicket3));
    collect_board_garbage(io_, board("b").string(), head);
    EXPECT_EQ(read_file(dir_ / "outside" / "keep"), "mine");
    EXPECT_TRUE(exists(board("b") / ("g-9-" + kTicket3)));
}

TEST_F(CleanupTest, DeleteWithoutFolderOnlyWritesTheTombstoneAndTwiceChangesNothing) {
    ASSERT_TRUE(delete_board(lock_, io_, base_, "b").ok());
    EXPECT_TRUE(fs::is_regular_file(root() / ".deleted" / "b"));
    EXPECT_EQ(fs::file_size(root() / ".deleted" / "b"), 0u);
    EXPECT_FALSE(exists(board("b")));
    // Forgets the calls of the first deletion, so that the counts below are those of the second
    // alone.
    traced_.clear();
    ASSERT_TRUE(delete_board(lock_, io_, base_, "b").ok());
    EXPECT_EQ(traced_.count("rename") + traced_.count("mkdir") + traced_.count("unlink"), 0u);
}

TEST_F(CleanupTest, DeleteMovesTheBoardAwayAndLeavesNoTrash) {
    put_two_generations();
    ASSERT_TRUE(delete_board(lock_, io_, base_, "b").ok());
    EXPECT_FALSE(exists(board("b")));
    EXPECT_TRUE(fs::is_regular_file(root() / ".deleted" / "b"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root()))
        names.push_back(e.path().filename());
    // The tombstone folder must be the only entry left: a trash folder still in the root would
    // show up here as a second name.
    EXPECT_EQ(names, std::vector<std::string>{".deleted"});
    EXPECT_EQ(delete_board(lock_, io_, base_, "a.b").error(), "неверный id доски");
}

// The flag is both the starting state and the expected end: a tombstone that was there before
// outlives the failed deletion, and one made by that deletion is gone again.
struct RenameFailCase {
    const char* label;
    bool tombstone_before;
};

void PrintTo(const RenameFailCase& c, std::ostream* os) {
    *os << c.label;
}

class DeleteRenameFailTest : public CleanupTest,
                             public ::testing::WithParamInterface<RenameFailCase> {};

TEST_P(DeleteRenameFailTest, OnlyATombstoneThisCallMadeIsTakenBack) {
    put_two_generations();
    if (GetParam().tombstone_before) put_file(root() / ".deleted" / "b", "");
    // Find the board's rename in a trace of the same deletion on a copy, then fail that call.
    TracedFileOps dry;
    // The rehearsal uses the same clock and an identical tree under another folder, so its calls
    // come in the same order as those of the real deletion.
    StoreIo dry_io{dry, io_.now};
    std::size_t n = 0;
    {
        TempDir copy;
        fs::copy(dir_.path(), copy.path(), fs::copy_options::recursive);
        const std::string copy_base = (copy.path() / "data/app.test").string();
        ASSERT_TRUE(delete_board(lock_, dry_io, copy_base, "b").ok());
        // n counts from one, so 0 means that no rename of the board folder was found, and the
        // check after the block stops the test. A rename at index 6 gives n = 7.
        for (std::size_t i = 0; i < dry.calls().size(); ++i)
            if (dry.calls()[i].op == "rename" && dry.calls()[i].path == copy_base + "/boards/b")
                n = i + 1;
    }
    ASSERT_NE(n, 0u);
    // The setup already read the head through io_; with the trace cleared, call n is counted from
    // the start of this deletion, as in the rehearsal.
    traced_.clear();
    traced_.fail_at(n, EXDEV);
    EXPECT_EQ(delete_board(lock_, io_, base_, "b").error(),
              board("b").string() + ": Invalid cross-device link (os error 18)");
    EXPECT_EQ(exists(root() / ".deleted" / "b"), GetParam().tombstone_before);
    // The failed rename leaves the board in place, with its current generation still readable.
    EXPECT_EQ(text_of(*read_board_envelope(io_, base_, "b", 2)), "two");
}

INSTANTIATE_TEST_SUITE_P(Tombstones, DeleteRenameFailTest,
                         ::testing::Values(RenameFailCase{"MadeByThisCall", false},
                                           RenameFailCase{"ThereBefore", true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CleanupTest, ClearAndDiscardOfWhatDoesNotExistAnswerNothing) {
    EXPECT_TRUE(clear_board_tombstone(lock_, io_, base_, "b").ok());
    EXPECT_TRUE(discard_ticket(lock_, io_, base_, "b", kTicket1).ok());
    // The same answer is expected when the staging folder exists but the ticket does not.
    fs::create_directories(board("b") / "staging");
    EXPECT_TRUE(discard_ticket(lock_, io_, base_, "b", kTicket1).ok());
    EXPECT_TRUE(clear_board_tombstone(lock_, io_, base_, "b").ok());
}

TEST_F(CleanupTest, ClearRemovesTheTombstoneOnly) {
    put_two_generations();
    ASSERT_TRUE(delete_board(lock_, io_, base_, "b").ok());
    ASSERT_TRUE(clear_board_tombstone(lock_, io_, base_, "b").ok());
    EXPECT_FALSE(exists(root() / ".deleted" / "b"));
    EXPECT_TRUE(fs::is_directory(root() / ".deleted"));
    // Lifting the tombstone does not bring the old board back.
    EXPECT_EQ(read_board_envelope(io_, base_, "b", 2).error(), "BOARD_ENVELOPE_NOT_FOUND");
}

TEST_F(CleanupTest, DiscardRemovesTheTicketAndChecksTheTicketFirst) {
    put_two_generations();
    // The ticket holds a nested folder with a file, so discarding it has to remove a whole tree.
    put_file(board("b") / "staging" / kTicket3 / "assets" / hash_of('5'), "x");
    ASSERT_TRUE(discard_ticket(lock_, io_, base_, "b", kTicket3).ok());
    EXPECT_FALSE(exists(board("b") / "staging" / kTicket3));
    traced_.clear();
    // Both ids are bad here and the error is the one about the ticket, so that check comes first.
    // Neither refusal may touch the disk, as the empty trace shows.
    EXPECT_EQ(discard_ticket(lock_, io_, base_, "a.b", "bad").error(),
              "неверный id транзакции доски");
    EXPECT_EQ(discard_ticket(lock_, io_, base_, "a.b", kTicket1).error(), "неверный id доски");
    EXPECT_TRUE(traced_.calls().empty());
}

TEST_F(CleanupTest, PurgeTakesOnlyTrashFoldersOfTheStoresForm) {
    fs::create_directories(root());
    put_file(root() / (".trash-" + kTicket1) / "board" / "head.json", "{}");
    fs::create_directories(root() / ".trash-notauuid");
    fs::create_directories(root() / ".trash-0B6F2A8E-4C1D-4E2F-9A3B-5C6D7E8F9012");
    put_file(dir_ / "outside" / "keep", "mine");
    // The name has the exact form of a trash folder; the link must stay, and so must the file
    // behind it.
    fs::create_directory_symlink(dir_ / "outside", root() / (".trash-" + kTicket2));
    purge_board_trash(io_, root().string());
    EXPECT_FALSE(exists(root() / (".trash-" + kTicket1)));
    EXPECT_TRUE(exists(root() / ".trash-notauuid"));
    EXPECT_TRUE(exists(root() / ".trash-0B6F2A8E-4C1D-4E2F-9A3B-5C6D7E8F9012"));
    EXPECT_TRUE(exists(root() / (".trash-" + kTicket2)));
    EXPECT_EQ(read_file(dir_ / "outside" / "keep"), "mine");
}

TEST_F(CleanupTest, SweepPurgesAndCollectsListedBoardsAndSkipsBadHeads) {
    put_two_generations();
    fs::create_directories(board("b") / ("g-3-" + kTicket3));
    // This head cannot be parsed, so nothing tells which generations are in use; the sweep leaves
    // the whole board as it is and still cleans the other one.
    put_board("bad", "not json");
    fs::create_directories(board("bad") / ("g-3-" + kTicket3));
    put_file(root() / (".trash-" + kTicket1) / "x", "");
    sweep_board_storage(lock_, io_, base_);
    EXPECT_FALSE(exists(board("b") / ("g-3-" + kTicket3)));
    EXPECT_TRUE(exists(board("bad") / ("g-3-" + kTicket3)));
    EXPECT_FALSE(exists(root() / (".trash-" + kTicket1)));
    EXPECT_TRUE(exists(board("b") / ("g-2-" + kTicket2)));
}

TEST_F(CleanupTest, SweepWithoutStoreDoesNothing) {
    sweep_board_storage(lock_, io_, base_);
    // The sweep must not create the store folder when there is none.
    EXPECT_FALSE(exists(base_));
}

} // namespace
} // namespace vexil::boards
