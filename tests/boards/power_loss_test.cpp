// Power loss at every change of a workload of stages, commits, a discard, a deletion and the
// start-up sweep, on a model file system in which only fsynced data and names survive. After
// each crash the sweep runs on what survived and the invariants of crash_script.hpp are checked.
#include "boards/cleanup.hpp"
#include "boards/layout.hpp"
#include "crash_script.hpp"
#include "store_fixture.hpp"
#include "support/memory_fs.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <unordered_set>

namespace vexil::boards {
namespace {

using namespace testing;
using vexil::testing::crash_choices;
using vexil::testing::MemoryFs;
using vexil::testing::PowerLoss;

const std::string kBase = "/home/user/.local/share/app.test";

// What the workload had acknowledged when the power went.
struct Acks {
    std::uint64_t board = 0; // highest acknowledged generation of board "b"
    std::uint64_t other = 0; // of board "x"
    bool discarded = false;
    bool deleted = false;
};

// Runs the workload; stops at the first failure (a PowerLoss propagates to the caller).
void run_workload(MemoryFs& fs, Acks& acks) {
    const StoreIo io{fs, [&fs] { return fs.now(); }};
    auto lock = std::make_shared<PoisonMutex>();
    auto ack = [](Result<std::uint64_t> r, std::uint64_t& into) {
        ASSERT_TRUE(r.ok()) << r.error();
        into = *r;
    };
    ack(stage_and_commit(lock, io, kBase, "x", kTicket3, std::nullopt, 1), acks.other);
    ASSERT_TRUE(
        stage_board_object(io, kBase, "b", kTicket2, "envelope", {}).ok()); // a stray ticket
    const std::string tickets[] = {
        "3e9c5d1b-7f40-4152-8d6e-8f9012345678", "4fad6e2c-8051-4263-9e7f-901234567890",
        "50be7f3d-9162-4374-8f80-a12345678901", "61cf804e-a273-4485-9091-b23456789012"};
    for (std::uint64_t g = 1; g <= 4; ++g) {
        ack(stage_and_commit(lock, io, kBase, "b", tickets[g - 1],
                             g == 1 ? std::nullopt : std::optional(g - 1), g),
            acks.board);
        if (g == 2) {
            ASSERT_TRUE(discard_ticket(lock, io, kBase, "b", kTicket2).ok());
            acks.discarded = true;
        }
    }
    ASSERT_TRUE(delete_board(lock, io, kBase, "x").ok());
    acks.deleted = true;
    fs.advance(2 * 3600);
    sweep_board_storage(lock, io, kBase);
}

std::string acks_text(const Acks& acks) {
    return std::to_string(acks.board) + " " + std::to_string(acks.other) + " " +
           std::to_string(acks.discarded) + " " + std::to_string(acks.deleted);
}

// The states checked so far. Many crash points and choices leave a file system seen already,
// and many of those that differ sweep to the same one; the checks' outcome depends on the swept
// state and the acknowledgements alone (their writes' outcome on the swept state alone), so each
// is checked once.
struct Checked {
    std::unordered_set<std::string> crashed, swept, written;
};

std::string check_after_crash(MemoryFs& survived, const Acks& acks, Checked& checked) {
    const StoreIo io{survived, [&survived] { return survived.now(); }};
    sweep_board_storage(std::make_shared<PoisonMutex>(), io, kBase);
    const std::string swept = survived.describe();
    if (!checked.swept.insert(swept + acks_text(acks)).second) return "";

    if (std::string e = check_board_reads(io, kBase, "b", acks.board); !e.empty())
        return "board b: " + e;
    if (acks.discarded) {
        for (const std::string& p : survived.walk(kBase))
            if (p.ends_with("/staging/" + kTicket2)) return "a discarded ticket came back";
    }
    auto deleted = is_board_deleted(io, kBase, "x");
    if (!deleted) return deleted.error();
    if (acks.deleted && !*deleted) return "an acknowledged deletion came back";
    if (!*deleted) {
        if (std::string e = check_board_reads(io, kBase, "x", acks.other); !e.empty())
            return "board x: " + e;
    }

    if (!checked.written.insert(swept).second) return "";
    if (std::string e = check_next_commit(io, kBase, "b"); !e.empty()) return "board b: " + e;
    if (!*deleted) {
        if (std::string e = check_next_commit(io, kBase, "x"); !e.empty()) return "board x: " + e;
    } else if (stage_board_object(io, kBase, "x", kTicket1, "envelope", {}).ok()) {
        return "a deleted board took a stage";
    }
    return "";
}

// Where the power goes: at a change outside the batches of overlapped fsyncs (a crash at a read
// leaves the disk as the crash at the next change does), or inside a batch with a subset of its
// syncs done (a real batch runs them at the same time).
struct CrashPoint {
    std::size_t call = 0;  // 1-based, counting changes; 0 for a crash inside a batch
    std::size_t batch = 0; // 1-based
    std::uint64_t done = 0;
};

// Every crash point of the workload: each change outside the batches, and in each batch each
// subset of its syncs but the whole (which is the crash at the change after it).
std::vector<CrashPoint> crash_points(const MemoryFs& dry_run) {
    std::vector<CrashPoint> points;
    const auto& batched = dry_run.batched_calls();
    for (std::size_t n = 1; n <= dry_run.calls(); ++n)
        if (std::find(batched.begin(), batched.end(), n) == batched.end()) points.push_back({n});
    const auto& sizes = dry_run.batch_sizes();
    for (std::size_t b = 0; b < sizes.size(); ++b)
        for (std::uint64_t done = 0; done + 1 < (std::uint64_t{1} << sizes[b]); ++done)
            points.push_back({0, b + 1, done});
    return points;
}

// The crash points are dealt out over shards, each its own test, so that the whole sweep runs
// in parallel and no single test runs long.
constexpr std::size_t kShards = 4;

class PowerLossShard : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PowerLossShard, EveryCrashPointKeepsAcknowledgedCommitsReadable) {
    Checked checked;
    std::vector<CrashPoint> points;
    {
        MemoryFs fs;
        fs.count_changes_only();
        Acks acks;
        run_workload(fs, acks);
        ASSERT_FALSE(::testing::Test::HasFailure());
        ASSERT_EQ(acks.board, 4u);
        ASSERT_GT(fs.calls(), 50u);
        ASSERT_FALSE(fs.batch_sizes().empty());
        points = crash_points(fs);
        // Without a crash the workload's own result must satisfy the checks too.
        auto survived = fs.crash_copy();
        EXPECT_EQ(check_after_crash(*survived, acks, checked), "");
    }
    for (std::size_t i = GetParam(); i < points.size(); i += kShards) {
        const CrashPoint& at = points[i];
        MemoryFs fs;
        fs.count_changes_only();
        fs.crash_at(at.call);
        fs.crash_in_batch(at.batch, at.done);
        Acks acks;
        try {
            run_workload(fs, acks);
        } catch (const PowerLoss&) {
        }
        ASSERT_LE(fs.pending_changes(), 64u);
        for (const std::uint64_t reached : crash_choices(fs.pending_changes())) {
            auto survived = fs.crash_copy(reached);
            if (!checked.crashed.insert(survived->describe() + acks_text(acks)).second) continue;
            const std::string problem = check_after_crash(*survived, acks, checked);
            ASSERT_EQ(problem, "")
                << "power lost at change " << at.call << ", inside batch " << at.batch
                << " with syncs 0x" << std::hex << at.done << " done, pending changes of names "
                << std::dec << fs.pending_changes() << ", reached the disk (bit i: i-th oldest) 0x"
                << std::hex << reached;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CrashPoints, PowerLossShard, ::testing::Range<std::size_t>(0, kShards));

// The first commit into a data folder that does not exist yet must survive as a whole: every
// folder of the new chain is made durable in its parent.
TEST(PowerLossTest, FirstCommitIntoANewDataFolderSurvives) {
    MemoryFs fs;
    const StoreIo io{fs, [&fs] { return fs.now(); }};
    auto lock = std::make_shared<PoisonMutex>();
    ASSERT_EQ(*stage_and_commit(lock, io, kBase, "b", kTicket1, std::nullopt, 1), 1u);
    auto survived = fs.crash_copy();
    const StoreIo after{*survived, [&fs] { return fs.now(); }};
    auto head = read_board_head(after, kBase + "/boards/b");
    ASSERT_TRUE(head.ok()) << head.error();
    ASSERT_TRUE(head->has_value());
    EXPECT_EQ((*head)->current.generation, 1u);
}

} // namespace
} // namespace vexil::boards
