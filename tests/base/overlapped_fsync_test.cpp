/*
 * Checks that fsync_overlapped fills the error slot at the same index as each descriptor, with 0
 * or an errno value, first for single batches and then for batches running at once. Invalid
 * descriptors are mixed in on purpose: their EBADF marks a position, so a swapped or lost answer
 * becomes visible.
 */
#include "base/overlapped_fsync.hpp"
#include "support/temp_dir.hpp"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vexil {
namespace {

// Each error lands on its own descriptor, whichever thread synced it.
TEST(OverlappedFsyncTest, AnswersEachDescriptorsOwnError) {
    testing::TempDir dir;
    const int good = ::open((dir / "a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int folder = ::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(good, 0);
    ASSERT_GE(folder, 0);
    // The bad descriptor comes alone, first, in the middle and twice in one batch, and good also
    // appears twice in the last one.
    const std::vector<std::vector<int>> batches = {
        {good}, {-1}, {good, folder}, {-1, good, folder}, {good, -1, folder, -1, good}};
    for (const auto& fds : batches) {
        // Neither 0 nor EBADF, so a slot left unwritten fails the check.
        std::vector<int> errors(fds.size(), 12345);
        fsync_overlapped(fds, errors);
        for (std::size_t i = 0; i < fds.size(); ++i)
            EXPECT_EQ(errors[i], fds[i] < 0 ? EBADF : 0) << "descriptor " << i;
    }
    ::close(good);
    ::close(folder);
}

// Batches from several threads at once share the helpers; none waits for ever or mixes
// another batch's answers into its own.
TEST(OverlappedFsyncTest, ConcurrentBatchesAllFinish) {
    testing::TempDir dir;
    const int good = ::open((dir / "a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(good, 0);
    std::vector<std::thread> threads;
    std::vector<int> wrong(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Neighbouring threads differ in any given round, so batches with and without an
                // error can overlap.
                const bool bad_last = (round + t) % 2 == 0;
                const std::vector<int> fds = {good, good, bad_last ? -1 : good};
                std::vector<int> errors(3, 12345);
                fsync_overlapped(fds, errors);
                // Each thread adds only to its own element, which needs no lock; the totals are
                // read after the joins.
                wrong[t] += errors[0] != 0 || errors[1] != 0 || errors[2] != (bad_last ? EBADF : 0);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, std::vector<int>(6, 0));
    ::close(good);
}

} // namespace
} // namespace vexil
