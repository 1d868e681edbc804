#include "files/debouncer.hpp"

#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <ostream>

namespace vexil::files {
namespace {

using namespace std::chrono_literals;
using Time = DebounceClock::time_point;

void PrintTo(const DebouncedChange& c, std::ostream* os) {
    *os << c.path << (c.continuous ? " (continuous)" : " (settled)");
}

// Drives a table on a virtual clock: raw events at given times, and every deadline handled
// exactly when it falls due. Returns the batches with the time each was delivered.
struct Delivered {
    std::chrono::milliseconds at;
    std::vector<DebouncedChange> batch;
    bool operator==(const Delivered&) const = default;
};

void PrintTo(const Delivered& d, std::ostream* os) {
    *os << "@" << d.at.count() << "ms [";
    for (const auto& c : d.batch)
        PrintTo(c, os), *os << "; ";
    *os << "]";
}

std::vector<Delivered>
drive(const std::vector<std::pair<std::chrono::milliseconds, std::string>>& raw) {
    const Time t0{};
    DebounceTable table;
    std::vector<Delivered> out;
    // A table that keeps falling due (a deadline that does not move on) fails the test instead
    // of filling the memory: no script here needs more than a few hundred deadlines.
    int deadlines_left = 10000;
    auto run_deadlines_until = [&](Time limit) {
        while (table.deadline() && *table.deadline() <= limit) {
            if (--deadlines_left < 0) {
                ADD_FAILURE() << "the table keeps falling due";
                return;
            }
            const Time at = *table.deadline();
            auto batch = table.take_due(at);
            if (!batch.empty())
                out.push_back(
                    {std::chrono::duration_cast<std::chrono::milliseconds>(at - t0), batch});
        }
    };
    for (const auto& [at, path] : raw) {
        // A deadline that falls due before this event is handled first; one at the same moment
        // after it.
        run_deadlines_until(t0 + at - 1ns);
        table.add({path}, t0 + at);
    }
    run_deadlines_until(t0 + 1h);
    return out;
}

TEST(DebounceTableTest, SingleEventSettlesAtTheFirstDeadline) {
    EXPECT_EQ(drive({{0ms, "/a"}}), (std::vector<Delivered>{{250ms, {{"/a", false}}}}));
}

TEST(DebounceTableTest, EventsOfOneMomentShareABatchInArrivalOrder) {
    // "/b" changed again at 10 ms: at 250 ms it is still young but has been changing for the
    // whole timeout, so it is continuous beside the settled "/a", then settles on its own.
    EXPECT_EQ(
        drive({{0ms, "/b"}, {0ms, "/a"}, {10ms, "/b"}}),
        (std::vector<Delivered>{{250ms, {{"/b", true}, {"/a", false}}}, {260ms, {{"/b", false}}}}));
}

TEST(DebounceTableTest, SteadyWritesForOneSecondGiveContinuousReportsThenOneSettled) {
    // A write every 10 ms from 0 to 1000 ms (a write at the very moment of a deadline counts
    // before it): each deadline falls 250 ms after the last write the previous one saw, and the
    // last report comes once the file has been quiet for 250 ms.
    std::vector<std::pair<std::chrono::milliseconds, std::string>> raw;
    for (int ms = 0; ms <= 1000; ms += 10)
        raw.push_back({std::chrono::milliseconds(ms), "/f"});
    EXPECT_EQ(drive(raw), (std::vector<Delivered>{{250ms, {{"/f", true}}},
                                                  {500ms, {{"/f", true}}},
                                                  {750ms, {{"/f", true}}},
                                                  {1000ms, {{"/f", true}}},
                                                  {1250ms, {{"/f", false}}}}));
}

TEST(DebounceTableTest, SaveSpreadOverMillisecondsMayGiveContinuousThenSettled) {
    // Raw events at 0 and 249 ms: at the first deadline the path is still changing but has been
    // for the whole timeout.
    EXPECT_EQ(drive({{0ms, "/f"}, {249ms, "/f"}}),
              (std::vector<Delivered>{{250ms, {{"/f", true}}}, {499ms, {{"/f", false}}}}));
}

TEST(DebounceTableTest, YoungPathWaitsWhileOldOneSettles) {
    // "/b" arrives 100 ms after "/a": at the first deadline it is neither quiet nor old.
    EXPECT_EQ(drive({{0ms, "/a"}, {100ms, "/b"}}),
              (std::vector<Delivered>{{250ms, {{"/a", false}}}, {350ms, {{"/b", false}}}}));
}

TEST(DebounceTableTest, MixedBatchKeepsKindsApart) {
    EXPECT_EQ(drive({{0ms, "/busy"}, {0ms, "/once"}, {200ms, "/busy"}}),
              (std::vector<Delivered>{{250ms, {{"/busy", true}, {"/once", false}}},
                                      {450ms, {{"/busy", false}}}}));
}

TEST(DebounceTableTest, EmptyTableHasNoDeadline) {
    DebounceTable table;
    EXPECT_FALSE(table.deadline());
    table.add({"/a"}, Time{});
    ASSERT_TRUE(table.deadline());
    EXPECT_EQ(*table.deadline(), Time{} + 250ms);
    table.take_due(Time{} + 250ms);
    EXPECT_FALSE(table.deadline());
}

// A report under way when the watch is stopped ends before the stop returns, and none follows:
// the page hears nothing of a watch once its unwatch has answered.
TEST(DebouncerTest, StopWaitsForAReportUnderWayAndNoneFollows) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> reports{0};
    auto debouncer = Debouncer::start(
        [&, released](const std::vector<DebouncedChange>&) {
            if (reports.fetch_add(1) == 0) {
                entered.set_value();
                released.wait();
            }
        },
        1ms);
    ASSERT_TRUE(debouncer) << debouncer.error();
    (*debouncer)->on_raw_changes({"/a"});
    entered.get_future().wait();

    (*debouncer)->on_raw_changes({"/b"}); // would be the next report
    auto stopped = std::async(std::launch::async, [&] { (*debouncer)->stop(); });
    EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout)
        << "the stop returned while a report was under way";
    release.set_value();
    stopped.wait();
    const int after_stop = reports.load();
    // A report that slipped through would land soon after the stop.
    EXPECT_TRUE(testing::consistently([&] { return reports.load() == after_stop; }, 50ms));
    EXPECT_EQ(after_stop, 1);
}

// The callback may stop its own debouncer without waiting for itself.
TEST(DebouncerTest, StopFromTheReportDoesNotWaitForItself) {
    std::promise<void> done;
    std::shared_ptr<Debouncer> self; // set before the first change, so before any report
    auto debouncer = Debouncer::start(
        [&](const std::vector<DebouncedChange>&) {
            self->stop();
            done.set_value();
        },
        1ms);
    ASSERT_TRUE(debouncer) << debouncer.error();
    self = *debouncer;
    self->on_raw_changes({"/a"});
    EXPECT_EQ(done.get_future().wait_for(testing::patience()), std::future_status::ready);
}

} // namespace
} // namespace vexil::files
