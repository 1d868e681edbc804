#include "base/serial_lanes.hpp"

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace vexil {
namespace {

// The jobs of one key run one at a time in the order they came, while a lane of another key goes
// on beside a job that waits; a job that throws does not stop its lane.
TEST(SerialLanesTest, OneKeyInOrderOtherKeysBeside) {
    Runtime rt(2, 4);
    SerialLanes lanes;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<int> order; // written by lane "a" only
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::promise<void> a_done, b_done;
    for (int i = 0; i < 5; ++i) {
        lanes.post(rt, "a", [&, i] {
            if (++inside > 1) overlapped = true;
            if (i == 0) released.wait();
            order.push_back(i);
            --inside;
            if (i == 2) throw std::runtime_error("job failed");
            if (i == 4) a_done.set_value();
        });
    }
    lanes.post(rt, "b", [&] { b_done.set_value(); });
    // Lane "b" answers while the first job of lane "a" still waits.
    b_done.get_future().wait();
    EXPECT_TRUE(order.empty());
    release.set_value();
    a_done.get_future().wait();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(overlapped.load());
}

TEST(SerialLanesTest, RunResumesTheTaskWithTheValueOrTheFailure) {
    Runtime rt(2, 2);
    SerialLane lane;
    std::promise<std::pair<Result<int>, Result<int>>> got;
    rt.spawn([&]() -> Task<void> {
        auto value = co_await lane.run<int>(rt, [] { return 7; });
        auto failed =
            co_await lane.run<int>(rt, []() -> int { throw std::runtime_error("disk on fire"); });
        got.set_value({std::move(value), std::move(failed)});
    });
    auto [value, failed] = got.get_future().get();
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, 7);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "blocking job failed: disk on fire");
}

} // namespace
} // namespace vexil
