// Two processes can run at once when no session bus keeps a single instance; every job that
// changes which generations, tombstones and tickets exist holds an advisory lock on the boards
// root besides the process mutex. Here another process's lock is stood in for by an flock on
// a descriptor of our own (flock locks belong to the open file, so the job's own open and lock
// wait for it): each job must change nothing while it waits and finish once the lock is free.
#include "boards/cleanup.hpp"
#include "boards/commit.hpp"
#include "store_fixture.hpp"

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace vexil::boards {
namespace {

using namespace testing;

struct LockedJobCase {
    const char* label;
    std::function<Status(const BoardLockHandle&, const StoreIo&, const std::string& base)> run;
};

void PrintTo(const LockedJobCase& c, std::ostream* os) {
    *os << c.label;
}

class RootLockTest : public StoreFixture, public ::testing::WithParamInterface<LockedJobCase> {
protected:
    // Every path below the boards root, with each file's content.
    std::vector<std::string> snapshot() {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root())) {
            std::string entry = e.path().string();
            if (e.is_regular_file()) entry.append("=").append(read_file(e.path()));
            out.push_back(std::move(entry));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Board "b" with ticket 1 staged, board "d" with a ticket, a tombstone for "t" and a trash
// folder: each job below has something to change.
TEST_P(RootLockTest, JobWaitsForAnotherProcesssLockAndChangesNothingMeanwhile) {
    ASSERT_TRUE(stage_board_object(io_, base_, "b", kTicket1, "envelope", bytes_of("v")).ok());
    ASSERT_TRUE(stage_board_object(io_, base_, "d", kTicket2, "envelope", bytes_of("w")).ok());
    put_file(root() / ".deleted" / "t", "");
    put_file(root() / (kTrashPrefix + kTicket3) / "x", "");
    const auto before = snapshot();

    const int fd = ::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const StoreIo real{real_file_ops(), io_.now};
    auto lock = std::make_shared<PoisonMutex>();
    auto done = std::async(std::launch::async, [&] { return GetParam().run(lock, real, base_); });
    // Only a job that ignored the lock could finish here; a slow machine makes it less likely,
    // never a false failure.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(snapshot(), before);
    ::close(fd);
    const Status result = done.get();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_NE(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, RootLockTest,
    ::testing::Values(
        LockedJobCase{"Commit",
                      [](const BoardLockHandle& lock, const StoreIo& io, const std::string& base) {
                          auto r = commit_board_generation(
                              lock, io, base, {"b", kTicket1, std::nullopt, hash_of('e'), {}});
                          return r ? Status() : Status(error(r.error()));
                      }},
        LockedJobCase{"Delete",
                      [](const BoardLockHandle& lock, const StoreIo& io, const std::string& base) {
                          return delete_board(lock, io, base, "d");
                      }},
        LockedJobCase{"ClearTombstone",
                      [](const BoardLockHandle& lock, const StoreIo& io, const std::string& base) {
                          return clear_board_tombstone(lock, io, base, "t");
                      }},
        LockedJobCase{"Discard",
                      [](const BoardLockHandle& lock, const StoreIo& io, const std::string& base) {
                          return discard_ticket(lock, io, base, "b", kTicket1);
                      }},
        LockedJobCase{
            "Sweep",
            [](const BoardLockHandle& lock, const StoreIo& io, const std::string& base) -> Status {
                sweep_board_storage(lock, io, base);
                return {};
            }}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace vexil::boards
