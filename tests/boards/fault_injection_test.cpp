// A fault at every file-system call of a stage, a commit, a deletion, a ticket discard and the
// start-up sweep, on a real folder: the N-th call fails with EIO, ENOSPC or EXDEV, or (for a
// write) writes only half of what it was given. Each fault runs on a fresh copy of one store.
//
// What must hold after every fault:
//  1. The operation succeeds, or fails with exactly "<path>: <system error text>" where the
//     system error is the injected one and the path is the one the failed call concerned (the
//     target, for a temporary file of the atomic writer) or a folder above it. A short write
//     is no failure: the writer writes the rest.
//  2. No temporary file of the atomic writer (".vexil-tmp") is left anywhere.
//  3. What the operation answered is true of the disk: a successful stage holds the exact
//     bytes and a failed one left no object; a successful commit is what the head names; a
//     successful deletion left a tombstone and no board folder; a successful discard left no
//     ticket folder.
//  4. After the start-up sweep (without faults) the invariants of crash_script.hpp hold:
//     board "b" names the generation it had (or the one the commit was making) and reads back
//     byte for byte, no trash is left, and the next commit goes through; board "x" is either
//     deleted or reads back the same way.
#include "base/sys_error.hpp"
#include "boards/cleanup.hpp"
#include "boards/head.hpp"
#include "crash_script.hpp"
#include "store_fixture.hpp"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace vexil::boards {
namespace {

using namespace testing;
using ::vexil::testing::TracedCall;

const std::string kTicketNext = "72d0915f-b384-4596-a1a2-c34567890123";
const std::string kStagedBytes = "new asset bytes";

// Two hours ahead of the real clock, so every ticket of the store is old enough to collect.
timespec two_hours_on() {
    timespec now = real_store_io().now();
    now.tv_sec += 2 * 3600;
    return now;
}

// The target a temporary file of the atomic writer stands for ("." + name + ".pid.stamp" +
// ".vexil-tmp"), else the path itself.
std::string without_temp_name(const std::string& path) {
    if (!path.ends_with(".vexil-tmp")) return path;
    const auto slash = path.rfind('/');
    std::string name = path.substr(slash + 2);
    for (int i = 0; i < 3; ++i)
        name.erase(name.rfind('.'));
    return path.substr(0, slash + 1) + name;
}

// Invariant 1: the texts a failure of this call may give.
std::vector<std::string> accepted_texts(const TracedCall& call, int err) {
    std::vector<std::string> out;
    for (std::string p : {call.path, call.path2}) {
        p = without_temp_name(p);
        while (!p.empty() && p != "/") {
            out.push_back(p + ": " + sys_error_text(err));
            p = p.substr(0, p.rfind('/'));
        }
    }
    return out;
}

std::size_t temp_files(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        n += e.path().filename().string().ends_with(".vexil-tmp");
    return n;
}

std::string err_name(int err) {
    return err == 0 ? "short write" : sys_error_text(err);
}

struct Operation {
    const char* label;
    std::function<Status(const BoardLockHandle&, const StoreIo&, const std::string& base)> run;
    // Invariant 3: "" or what the disk contradicts in the operation's answer.
    std::function<std::string(const StoreIo&, const std::string& base, bool succeeded)> check;
    // The generation of board "b" a success acknowledges.
    std::uint64_t acknowledges = 1;
};

void PrintTo(const Operation& op, std::ostream* os) {
    *os << op.label;
}

Status status_of(Result<std::uint64_t> r) {
    if (!r) return fail(r);
    return {};
}

std::string check_stage(const StoreIo&, const std::string& base, bool succeeded) {
    const fs::path target =
        fs::path(base) / "boards/b/staging" / kTicketNext / "assets" / hash_of('d');
    if (!succeeded) return fs::exists(target) ? "a failed stage left its object" : "";
    return read_file(target) == kStagedBytes ? "" : "the staged object does not hold its bytes";
}

std::string check_commit(const StoreIo& io, const std::string& base, bool succeeded) {
    auto head = read_board_head(io, base + "/boards/b");
    if (!head || !*head) return "the head cannot be read";
    if (succeeded && (*head)->current.generation != 2) return "the committed head is not in force";
    return "";
}

std::string check_delete(const StoreIo& io, const std::string& base, bool succeeded) {
    if (!succeeded) return "";
    auto deleted = is_board_deleted(io, base, "x");
    if (!deleted || !*deleted) return "a deleted board has no tombstone";
    return fs::exists(fs::path(base) / "boards/x") ? "a deleted board kept its folder" : "";
}

std::string check_discard(const StoreIo&, const std::string& base, bool succeeded) {
    if (!succeeded) return "";
    return fs::exists(fs::path(base) / "boards/b/staging" / kTicket2) ? "a discarded ticket stayed"
                                                                      : "";
}

// Invariant 4, on a store without faults (fsync recorded but not flushed).
std::string check_store(const std::string& base, std::uint64_t acknowledged) {
    TracedFileOps quiet;
    quiet.skip_flush(true);
    const StoreIo io{quiet, two_hours_on};
    sweep_board_storage(std::make_shared<PoisonMutex>(), io, base);
    if (std::string e = check_board(io, base, "b", acknowledged); !e.empty()) return "b: " + e;
    auto deleted = is_board_deleted(io, base, "x");
    if (!deleted) return deleted.error();
    if (!*deleted) {
        if (std::string e = check_board(io, base, "x", 1); !e.empty()) return "x: " + e;
    }
    return "";
}

class FaultInjectionTest : public ::testing::TestWithParam<Operation> {
protected:
    // Board "b" at generation 1 with ticket 2 staged for generation 2 and a stray ticket 3;
    // board "x" at generation 1; a trash folder that a deletion left behind.
    static void make_store(const std::string& base) {
        const StoreIo& io = real_store_io();
        auto lock = std::make_shared<PoisonMutex>();
        ASSERT_TRUE(stage_and_commit(lock, io, base, "b", kTicket1, std::nullopt, 1).ok());
        ASSERT_TRUE(stage_and_commit(lock, io, base, "x", kTicket1, std::nullopt, 1).ok());
        ASSERT_TRUE(
            stage_board_object(io, base, "b", kTicket2, "envelope", bytes_of(envelope_for(2)))
                .ok());
        for (const std::string& h : assets_for(2))
            ASSERT_TRUE(
                stage_board_object(io, base, "b", kTicket2, h, bytes_of(asset_content(h))).ok());
        ASSERT_TRUE(
            stage_board_object(io, base, "b", kTicket3, "envelope", bytes_of("stray")).ok());
        put_file(fs::path(base) / "boards" / (kTrashPrefix + kTicket2) / "head.json", "{}");
    }

    // Runs the operation on a fresh copy of the store with call n failing with err (n 0: no
    // fault); answers the calls made and the violation found, if any.
    std::string run_once(const fs::path& store, std::size_t n, int err,
                         std::vector<TracedCall>* calls = nullptr) {
        TempDir copy;
        fs::copy(store, copy.path(), fs::copy_options::recursive);
        const std::string base = (copy.path() / "data").string();
        TracedFileOps traced;
        traced.skip_flush(true);
        traced.fail_at(n, err);
        const StoreIo io{traced, two_hours_on};
        const Operation& op = GetParam();
        const Status s = op.run(std::make_shared<PoisonMutex>(), io, base);
        if (calls != nullptr) *calls = traced.calls();
        if (!s.ok()) {
            if (n == 0 || err == 0) return "failed: " + s.error();
            if (traced.failed_call() == nullptr) return "failed before the fault: " + s.error();
            const auto accepted = accepted_texts(*traced.failed_call(), err);
            if (std::find(accepted.begin(), accepted.end(), s.error()) == accepted.end())
                return "unexpected text: " + s.error();
        }
        if (std::size_t t = temp_files(copy.path())) return std::to_string(t) + " temporary files";
        if (std::string e = op.check(real_store_io(), base, s.ok()); !e.empty()) return e;
        return check_store(base, s.ok() ? op.acknowledges : 1);
    }
};

TEST_P(FaultInjectionTest, EveryFailingCallLeavesAConsistentStore) {
    TempDir store;
    make_store((store.path() / "data").string());
    ASSERT_FALSE(HasFailure());

    std::vector<TracedCall> calls;
    ASSERT_EQ(run_once(store.path(), 0, 0, &calls), "") << "without a fault";
    ASSERT_GT(calls.size(), 10u);

    for (std::size_t n = 1; n <= calls.size(); ++n) {
        const TracedCall& call = calls[n - 1];
        for (int err : {EIO, ENOSPC, EXDEV, 0}) {
            if (err == 0 && call.op != "write") continue;
            ASSERT_EQ(run_once(store.path(), n, err), "")
                << "call " << n << " of " << calls.size() << " (" << call.op << " " << call.path
                << ") failing with " << err_name(err);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, FaultInjectionTest,
    ::testing::Values(
        Operation{"Stage",
                  [](const BoardLockHandle&, const StoreIo& io, const std::string& base) {
                      return status_of(stage_board_object(io, base, "b", kTicketNext, hash_of('d'),
                                                          bytes_of(kStagedBytes)));
                  },
                  check_stage},
        Operation{"Commit",
                  [](const BoardLockHandle& lock, const StoreIo& io, const std::string& base) {
                      return status_of(commit_board_generation(
                          lock, io, base, {"b", kTicket2, 1, hash_of('f'), assets_for(2)}));
                  },
                  check_commit, 2},
        Operation{"Delete",
                  [](const BoardLockHandle& lock, const StoreIo& io, const std::string& base) {
                      return delete_board(lock, io, base, "x");
                  },
                  check_delete},
        Operation{"Discard",
                  [](const BoardLockHandle& lock, const StoreIo& io, const std::string& base) {
                      return discard_ticket(lock, io, base, "b", kTicket2);
                  },
                  check_discard},
        Operation{
            "Sweep",
            [](const BoardLockHandle& lock, const StoreIo& io, const std::string& base) -> Status {
                sweep_board_storage(lock, io, base);
                return {};
            },
            [](const StoreIo&, const std::string&, bool) { return std::string(); }}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace vexil::boards
