/*
 * Runs boards through staging, committing and reading on a real folder, and judges the outcome by
 * the returned results, the readers and the raw files. The usual path is stage, which writes an
 * envelope and assets under staging/<ticket>, then commit, which renames that folder to
 * g-<generation>-<ticket>, moves its listed assets into the board's shared assets folder and
 * replaces head.json. The expected generation given to a commit must match the head on disk:
 * nullopt when there is none, otherwise its current number. Tests about system calls read them
 * from the fixture's traced_, which also records setup calls unless it is cleared first.
 */
#include "boards/cleanup.hpp"
#include "boards/commit.hpp"
#include "boards/head.hpp"
#include "boards/reader.hpp"
#include "store_fixture.hpp"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vexil::boards {
namespace {

using namespace testing;

class CommitTest : public StoreFixture {
protected:
    // A success answers the number of bytes staged. An object can be written only once per ticket,
    // so a test that needs other bytes under the same name takes another ticket.
    Result<std::uint64_t> stage(const std::string& ticket, const std::string& object,
                                const std::string& bytes, const std::string& id = "b") {
        return stage_board_object(io_, base_, id, ticket, object, bytes_of(bytes));
    }
    // Every commit records hash_of('e'), whatever envelope was staged. Commits of different
    // envelopes succeed with it, so the value is stored in the head and not compared with the
    // envelope's bytes.
    Result<std::uint64_t> commit(const std::string& ticket, std::optional<std::uint64_t> expected,
                                 std::vector<std::string> assets = {},
                                 const std::string& id = "b") {
        return commit_board_generation(lock_, io_, base_,
                                       {id, ticket, expected, hash_of('e'), std::move(assets)});
    }
    // Stages an envelope and the given assets under ticket, then commits.
    Result<std::uint64_t>
    stage_and_commit(const std::string& ticket, std::optional<std::uint64_t> expected,
                     const std::string& envelope,
                     const std::vector<std::pair<std::string, std::string>>& assets = {}) {
        // EXPECT is used because the ASSERT macros need a function returning void. A failed stage
        // is reported here and the commit is still tried.
        EXPECT_TRUE(stage(ticket, "envelope", envelope).ok());
        std::vector<std::string> hashes;
        for (const auto& [h, bytes] : assets) {
            EXPECT_TRUE(stage(ticket, h, bytes).ok());
            hashes.push_back(h);
        }
        return commit(ticket, expected, hashes);
    }
    // On a missing or unreadable head this records a test failure and answers an empty Head, so
    // the caller goes on without dereferencing an empty optional.
    Head head_of(const std::string& id = "b") {
        auto head = read_board_head(io_, board(id).string());
        EXPECT_TRUE(head.ok() && head->has_value()) << (head.ok() ? "no head" : head.error());
        return head.ok() && *head ? **head : Head{};
    }
    // Lets a test start from any current generation, such as 5 or kMaxGeneration, without running
    // the commits that would lead there.
    void put_head_at(std::uint64_t generation) {
        const std::string record = generation_json(generation, kTicket3, 'a');
        put_board("b", "[" + record + ",null]");
    }

    BoardLockHandle lock_ = std::make_shared<PoisonMutex>();
};

TEST_F(CommitTest, FirstCommitIsOneAndTheNextKeepsItAsPrevious) {
    auto first = stage_and_commit(kTicket1, std::nullopt, "v1", {{hash_of('1'), "asset one"}});
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, 1u);
    // The whole text is compared, so the key order, the lack of spaces and the explicit null for
    // previous are all pinned.
    EXPECT_EQ(read_file(board("b") / "head.json"),
              "{\"current\":{\"generation\":1,\"directory\":\"g-1-" + kTicket1 + "\",\"hash\":\"" +
                  hash_of('e') + "\",\"assetHashes\":[\"" + hash_of('1') +
                  "\"]},\"previous\":null}");

    auto second = stage_and_commit(kTicket2, 1, "v2", {{hash_of('2'), "asset two"}});
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(*second, 2u);
    const Head head = head_of();
    EXPECT_EQ(head.current.directory, "g-2-" + kTicket2);
    ASSERT_TRUE(head.previous.has_value());
    // Generation 1 is still named as previous, which is why its envelope and asset can be read
    // below although generation 2 is current.
    EXPECT_EQ(head.previous->generation, 1u);
    EXPECT_EQ(text_of(*read_board_envelope(io_, base_, "b", 1)), "v1");
    EXPECT_EQ(text_of(*read_board_envelope(io_, base_, "b", 2)), "v2");
    EXPECT_EQ(text_of(*read_board_asset(io_, base_, "b", hash_of('1'))), "asset one");
    EXPECT_FALSE(fs::exists(board("b") / "staging" / kTicket2));

    // A third commit drops generation 1 from the head, and garbage collection its folder and asset.
    ASSERT_EQ(*stage_and_commit(kTicket3, 2, "v3"), 3u);
    EXPECT_FALSE(fs::exists(board("b") / ("g-1-" + kTicket1)));
    EXPECT_FALSE(fs::exists(board("b") / "assets" / hash_of('1')));
    // The third commit lists no assets, but generation 2 is now the previous one and still names
    // this asset, so collection must spare it.
    EXPECT_EQ(text_of(*read_board_asset(io_, base_, "b", hash_of('2'))), "asset two");
}

// A nullopt head means that no head.json is put on disk; a nullopt expected means that the caller
// believes there is none.
struct ConflictCase {
    const char* label;
    std::optional<std::uint64_t> head;
    std::optional<std::uint64_t> expected;
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ConflictCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ConflictCase& c, std::ostream* os) {
    *os << c.label;
}

// WithParamInterface adds the parameter to a fixture that already derives from a plain test class,
// so the staging and commit helpers can be reused.
class CommitConflictTest : public CommitTest, public ::testing::WithParamInterface<ConflictCase> {};

TEST_P(CommitConflictTest, CompareAndSwapRefusesAndChangesNothing) {
    const ConflictCase& c = GetParam();
    if (c.head) put_head_at(*c.head);
    ASSERT_TRUE(stage(kTicket1, "envelope", "x").ok());
    const std::string before = c.head ? read_file(board("b") / "head.json") : "";
    EXPECT_EQ(commit(kTicket1, c.expected).error(), c.text);
    // A refused commit leaves the ticket staged, so its uploads are not lost to the conflict.
    EXPECT_TRUE(fs::is_directory(board("b") / "staging" / kTicket1));
    EXPECT_EQ(c.head ? read_file(board("b") / "head.json") : "", before);
}

// The label becomes part of the test's name, so each must be unique and made of characters
// GoogleTest accepts there; spaces are not.
INSTANTIATE_TEST_SUITE_P(
    Conflicts, CommitConflictTest,
    ::testing::Values(ConflictCase{"OlderExpected", 5, 4,
                                   "board generation conflict: expected Some(4), current Some(5)"},
                      ConflictCase{"NoneExpected", 5, std::nullopt,
                                   "board generation conflict: expected None, current Some(5)"},
                      ConflictCase{"NoHead", std::nullopt, 1,
                                   "board generation conflict: expected Some(1), current None"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CommitTest, HighestGenerationCannotBeFollowed) {
    put_head_at(kMaxGeneration);
    ASSERT_TRUE(stage(kTicket1, "envelope", "x").ok());
    // The expected generation equals the current one, so the compare-and-swap passes and the
    // refusal comes from having no next number.
    EXPECT_EQ(commit(kTicket1, kMaxGeneration).error(), "слишком большой номер поколения доски");
    // One below the limit still has a successor, so kMaxGeneration itself can be reached.
    EXPECT_EQ(next_generation(kMaxGeneration - 1).value(), kMaxGeneration);
}

TEST_F(CommitTest, InputFormsAndDuplicatesFailBeforeTheDiskIsLookedAt) {
    EXPECT_EQ(commit("not-a-ticket", std::nullopt).error(), "неверный id транзакции доски");
    EXPECT_EQ(
        commit_board_generation(lock_, io_, base_, {"b", kTicket1, std::nullopt, "E", {}}).error(),
        "неверный SHA-256 объекта доски");
    // The repeated hash stands first and third, so comparing only neighbours would miss it.
    EXPECT_EQ(commit(kTicket1, std::nullopt, {hash_of('1'), hash_of('2'), hash_of('1')}).error(),
              "дублируется asset: " + hash_of('1'));
    EXPECT_EQ(commit(kTicket1, std::nullopt, {hash_of('1'), "short"}).error(),
              "неверный SHA-256 объекта доски");
    EXPECT_EQ(commit(kTicket1, std::nullopt, {}, "a.b").error(), "неверный id доски");
    // Covers all the refusals above at once: none of them made a single traced file call, so the
    // input must be checked before the board folder is looked up.
    EXPECT_TRUE(traced_.calls().empty());
}

TEST_F(CommitTest, MissingPiecesOfTheTicket) {
    fs::create_directories(board("b"));
    EXPECT_EQ(commit(kTicket1, std::nullopt).error(), "транзакция доски не найдена");
    // An asset alone is enough to create the ticket's folder, so the next commit gets past "not
    // found" and fails on the missing envelope.
    ASSERT_TRUE(stage(kTicket1, hash_of('1'), "a").ok());
    EXPECT_EQ(commit(kTicket1, std::nullopt, {hash_of('1')}).error(),
              "метаданные доски не записаны");
    ASSERT_TRUE(stage(kTicket1, "envelope", "e").ok());
    EXPECT_EQ(commit(kTicket1, std::nullopt, {hash_of('1'), hash_of('2')}).error(),
              "отсутствует asset транзакции: " + hash_of('2'));
    // Unlike the case above, this ticket never had an asset staged; the answer must still name the
    // missing asset.
    ASSERT_TRUE(stage(kTicket2, "envelope", "e").ok());
    EXPECT_EQ(commit(kTicket2, std::nullopt, {hash_of('1')}).error(),
              "отсутствует asset транзакции: " + hash_of('1'));
    // The refusals above left the ticket intact, so it commits once everything listed is there.
    ASSERT_TRUE(commit(kTicket1, std::nullopt, {hash_of('1')}).ok());
    // Expected is 1, the true current generation, so the error is about the ticket, whose folder
    // the successful commit renamed away, and not about a conflict.
    EXPECT_EQ(commit(kTicket1, 1, {hash_of('1')}).error(), "транзакция доски не найдена");
}

TEST_F(CommitTest, SameAssetAlreadyStoredIsNotCopiedAgain) {
    ASSERT_TRUE(stage_and_commit(kTicket1, std::nullopt, "v1", {{hash_of('1'), "same"}}).ok());
    struct stat before {};
    ::lstat((board("b") / "assets" / hash_of('1')).c_str(), &before);
    ASSERT_TRUE(stage_and_commit(kTicket2, 1, "v2", {{hash_of('1'), "same"}}).ok());
    struct stat after {};
    ::lstat((board("b") / "assets" / hash_of('1')).c_str(), &after);
    // The ticket's own copy existed beside the stored file, so the two had different inode
    // numbers. An unchanged number shows that the stored file was neither rewritten through a new
    // file nor replaced by the ticket's.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_FALSE(fs::exists(board("b") / ("g-2-" + kTicket2) / "assets"));
}

// Staging does not compare bytes with the hash they are named by, so two tickets can bring
// different bytes under one name. The clash appears at commit, before the head changes, and both
// copies stay where they were.
TEST_F(CommitTest, SameNameOtherBytesIsAConflictThatTouchesNothing) {
    ASSERT_TRUE(stage_and_commit(kTicket1, std::nullopt, "v1", {{hash_of('1'), "aaaa"}}).ok());
    EXPECT_EQ(stage_and_commit(kTicket2, 1, "v2", {{hash_of('1'), "bbbb"}}).error(),
              "конфликт содержимого asset: " + hash_of('1'));
    EXPECT_EQ(read_file(board("b") / "assets" / hash_of('1')), "aaaa");
    EXPECT_EQ(read_file(board("b") / "staging" / kTicket2 / "assets" / hash_of('1')), "bbbb");
    EXPECT_EQ(head_of().current.generation, 1u);
}

// The commit's list decides what is kept: an asset staged but not listed reaches neither the
// shared store nor the generation folder.
TEST_F(CommitTest, EmptyAssetListStillMakesTheStoreAndDropsTheTicketsAssets) {
    ASSERT_TRUE(stage(kTicket1, "envelope", "v").ok());
    ASSERT_TRUE(stage(kTicket1, hash_of('9'), "unlisted").ok());
    ASSERT_TRUE(commit(kTicket1, std::nullopt).ok());
    EXPECT_TRUE(fs::is_directory(board("b") / "assets"));
    EXPECT_FALSE(fs::exists(board("b") / "assets" / hash_of('9')));
    EXPECT_FALSE(fs::exists(board("b") / ("g-1-" + kTicket1) / "assets"));
}

// The new generation's name is probed without following links: a dangling link there is taken.
TEST_F(CommitTest, ExistingGenerationFolderNameIsRefused) {
    ASSERT_TRUE(stage(kTicket1, "envelope", "v").ok());
    fs::create_symlink(dir_ / "nowhere", board("b") / ("g-1-" + kTicket1));
    EXPECT_EQ(commit(kTicket1, std::nullopt).error(), "каталог поколения доски уже существует");
    // Removes the link itself. The refused commit left the ticket in place, so the same commit can
    // be tried against a real folder.
    fs::remove(board("b") / ("g-1-" + kTicket1));
    fs::create_directories(board("b") / ("g-1-" + kTicket1));
    EXPECT_EQ(commit(kTicket1, std::nullopt).error(), "каталог поколения доски уже существует");
}

TEST_F(CommitTest, SteadyStateCommitOverlapsTheSyncsThatNeedNoOrder) {
    ASSERT_TRUE(stage_and_commit(kTicket1, std::nullopt, "v1", {{hash_of('1'), "a"}}).ok());
    ASSERT_TRUE(stage(kTicket2, "envelope", "v2").ok());
    ASSERT_TRUE(stage(kTicket2, hash_of('2'), "b").ok());
    // The first commit has already set up the board, and clearing after the staging leaves only
    // the calls of the second commit to be counted.
    traced_.clear();
    ASSERT_TRUE(commit(kTicket2, 1, {hash_of('2')}).ok());
    EXPECT_EQ(traced_.count("fsync"), 6u);

    // The generation folder is renamed into place first; then the store, the generation
    // folder, the board folder (for that rename) and the new head's data are synced at once;
    // the head's rename follows them, and a sync of the board folder follows the rename.
    const std::string b = board("b").string();
    ASSERT_EQ(traced_.batches().size(), 1u);
    const auto& batch = traced_.batches().front();
    ASSERT_EQ(batch.size(), 4u);
    EXPECT_EQ(batch[0], b + "/assets");
    EXPECT_EQ(batch[1], b + "/g-2-" + kTicket2);
    EXPECT_EQ(batch[2], b);
    EXPECT_TRUE(batch[3].starts_with(b + "/.head.json.") && batch[3].ends_with(".vexil-tmp"))
        << batch[3];
    // From the generation folder's rename on (the assets' moves come before it).
    std::vector<std::string> order;
    std::size_t batch_left = batch.size();
    bool started = false;
    for (const auto& c : traced_.calls()) {
        started = started || (c.op == "rename" && c.path2 == batch[1]);
        if (!started) continue;
        // The batch's syncs may be recorded in any order, so they are matched by path and counted
        // down from four: three are skipped and the last adds one "batch" entry. Once the count is
        // zero, a further sync of the board folder, whose path is also in the batch, gets an entry
        // of its own.
        const bool batched = batch_left > 0 && c.op == "fsync" &&
                             std::find(batch.begin(), batch.end(), c.path) != batch.end();
        if (batched && --batch_left > 0) continue;
        if (batched)
            order.push_back("batch");
        else if (c.op == "rename" || c.op == "fsync")
            order.push_back(c.op + " " + c.path.substr(b.size()) + " " +
                            (c.path2.empty() ? "" : c.path2.substr(b.size())));
    }
    // Garbage collection may sync the board folder once more after that.
    ASSERT_GE(order.size(), 4u);
    order.resize(4);
    // Paths are shown without the board folder's prefix, so a sync of that folder has an empty
    // path and leaves "fsync" followed by two spaces.
    EXPECT_EQ(order, (std::vector<std::string>{
                         "rename /staging/" + kTicket2 + " /g-2-" + kTicket2,
                         "batch",
                         "rename " + batch[3].substr(b.size()) + " /head.json",
                         "fsync  ",
                     }));
}

TEST_F(CommitTest, StagingRules) {
    EXPECT_EQ(*stage(kTicket1, "envelope", "12345"), 5u);
    EXPECT_EQ(stage(kTicket1, "envelope", "again").error(), "объект транзакции уже записан");
    EXPECT_EQ(read_file(board("b") / "staging" / kTicket1 / "envelope.bin"), "12345");
    EXPECT_EQ(stage(kTicket2, "Envelope", "x").error(), "неверный SHA-256 объекта доски");
    // The ticket's folder is created before the object's name is checked, so a refused name still
    // leaves it behind.
    EXPECT_TRUE(fs::is_directory(board("b") / "staging" / kTicket2));
    // An empty object is valid and counts as written, so staging it again is refused like any
    // other repeat.
    EXPECT_EQ(stage(kTicket1, hash_of('1'), "").value(), 0u);
    EXPECT_EQ(stage(kTicket1, hash_of('1'), "").error(), "объект транзакции уже записан");
    // Well formed except for its capital hex digits, which are not accepted in a ticket.
    EXPECT_EQ(stage("0B6F2A8E-4C1D-4E2F-9A3B-5C6D7E8F9012", "envelope", "x").error(),
              "неверный id транзакции доски");
    EXPECT_EQ(stage(kTicket1, "envelope", "x", "a.b").error(), "неверный id доски");
}

TEST_F(CommitTest, TombstonedBoardRefusesStagingAndCommitAndGetsNothingNew) {
    put_file(root() / ".deleted" / "b", "");
    const std::string text = "BOARD_DELETED: доска b удалена в другом окне";
    EXPECT_EQ(stage(kTicket1, "envelope", "x").error(), text);
    EXPECT_EQ(commit(kTicket1, std::nullopt).error(), text);
    // The refused stage must not create the folder, or a deleted board would come back as an empty
    // one.
    EXPECT_FALSE(fs::exists(board("b")));
}

// An upload into a ticket's assets must keep the ticket young, or another commit's garbage
// collection would take the ticket away while it is still in use.
TEST_F(CommitTest, StagingRefreshesTheTicketsTime) {
    ASSERT_TRUE(stage(kTicket1, "envelope", "v").ok());
    ASSERT_TRUE(stage(kTicket1, hash_of('0'), "first asset").ok()); // "assets" exists from here on
    const std::string ticket = (board("b") / "staging" / kTicket1).string();
    const timespec old_times[2] = {{now_.tv_sec - 7200, 0}, {now_.tv_sec - 7200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, ticket.c_str(), old_times, 0), 0);
    // Adding a file to an existing "assets" folder changes that folder's time and not its
    // parent's, so staging has to refresh the ticket's time itself.
    ASSERT_TRUE(stage(kTicket1, hash_of('1'), "late asset").ok());
    ASSERT_TRUE(stage_and_commit(kTicket2, std::nullopt, "other").ok());
    ASSERT_TRUE(fs::is_directory(ticket));
    // The other ticket became generation 1, so this one commits on 1 and answers 2, with both its
    // early and its late asset still there.
    EXPECT_EQ(*commit(kTicket1, 1, {hash_of('0'), hash_of('1')}), 2u);
}

TEST_F(CommitTest, BrokenLockRefusesEveryLockedJob) {
    try {
        auto guard = lock_->lock();
        // Unwinding releases the guard while the exception is in flight, and that marks the lock
        // as broken for every later job.
        throw std::runtime_error("job failed while holding the lock");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(commit(kTicket1, std::nullopt).error(), kBrokenLockText);
    EXPECT_EQ(delete_board(lock_, io_, base_, "b").error(), kBrokenLockText);
    EXPECT_EQ(clear_board_tombstone(lock_, io_, base_, "b").error(), kBrokenLockText);
    EXPECT_EQ(discard_ticket(lock_, io_, base_, "b", kTicket1).error(), kBrokenLockText);
    // The sweep's result is not checked here; that it did nothing shows only in the empty call
    // list below.
    sweep_board_storage(lock_, io_, base_);
    EXPECT_TRUE(traced_.calls().empty());
}

} // namespace
} // namespace vexil::boards
