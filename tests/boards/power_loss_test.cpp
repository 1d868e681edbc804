// Power loss at every call of a workload of stages, commits, a discard, a deletion and the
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

std::string check_after_crash(MemoryFs& survived, const Acks& acks) {
    const StoreIo io{survived, [&survived] { return survived.now(); }};
    sweep_board_storage(std::make_shared<PoisonMutex>(), io, kBase);
    if (std::string e = check_board(io, kBase, "b", acks.board); !e.empty()) return "board b: " + e;
    if (acks.discarded) {
        for (const std::string& p : survived.walk(kBase))
            if (p.ends_with("/staging/" + kTicket2)) return "a discarded ticket came back";
    }
    auto deleted = is_board_deleted(io, kBase, "x");
    if (!deleted) return deleted.error();
    if (acks.deleted && !*deleted) return "an acknowledged deletion came back";
    if (!*deleted) {
        if (std::string e = check_board(io, kBase, "x", acks.other); !e.empty())
            return "board x: " + e;
    } else if (stage_board_object(io, kBase, "x", kTicket1, "envelope", {}).ok()) {
        return "a deleted board took a stage";
    }
    return "";
}

// The crash points are dealt out over shards, each its own test, so that the whole sweep runs
// in parallel and no single test runs long.
constexpr std::size_t kShards = 8;

class PowerLossShard : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PowerLossShard, EveryCrashPointKeepsAcknowledgedCommitsReadable) {
    std::size_t total = 0;
    std::vector<std::size_t> batched;
    std::size_t batch_orders = 1;
    {
        MemoryFs fs;
        Acks acks;
        run_workload(fs, acks);
        ASSERT_FALSE(::testing::Test::HasFailure());
        ASSERT_EQ(acks.board, 4u);
        total = fs.calls();
        batched = fs.batched_calls();
        ASSERT_FALSE(batched.empty());
        for (std::size_t k = 2; k <= fs.largest_batch(); ++k)
            batch_orders *= k;
        // Without a crash the workload's own result must satisfy the checks too.
        auto survived = fs.crash_copy();
        EXPECT_EQ(check_after_crash(*survived, acks), "");
    }
    ASSERT_GT(total, 100u);
    std::unordered_set<std::string> checked;
    for (std::size_t n = 1 + GetParam(); n <= total; n += kShards) {
        // A crash inside a batch of overlapped fsyncs may find any subset of them done: each
        // subset is the start of one of the batch's orders, all of which are run.
        const bool in_batch = std::find(batched.begin(), batched.end(), n) != batched.end();
        for (std::size_t order = 0; order < (in_batch ? batch_orders : 1u); ++order) {
            MemoryFs fs;
            fs.crash_at(n);
            fs.set_batch_order(order);
            Acks acks;
            try {
                run_workload(fs, acks);
            } catch (const PowerLoss&) {
            }
            ASSERT_LE(fs.pending_changes(), 64u);
            for (const std::uint64_t reached : crash_choices(fs.pending_changes())) {
                auto survived = fs.crash_copy(reached);
                // Most crash points and choices leave a state checked already.
                const std::string state = survived->describe() + acks_text(acks);
                if (!checked.insert(state).second) continue;
                const std::string problem = check_after_crash(*survived, acks);
                ASSERT_EQ(problem, "")
                    << "power lost at call " << n << " of " << total << ", batch order " << order
                    << ", pending changes of names " << fs.pending_changes()
                    << ", reached the disk (bit i: i-th oldest) 0x" << std::hex << reached;
            }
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
