/*
 * Exercises the connection registry directly, with connections made of empty handles. Ids come
 * from draw_id, while reserve hands out a place that counts against the given limit; filling it
 * registers a connection that lookup finds and remove takes out. ChannelMap is checked by itself
 * with null channels.
 */
#include "rtc/native_rtc.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace vexil::rtc {
namespace {

TEST(NativeRtc, IdsStartAtOneAndNeverRepeatAcrossThreads) {
    NativeRtc rtc;
    EXPECT_EQ(rtc.draw_id(), 1u);
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread appends to its own vector without a lock and
    // only draw_id is contended.
    std::vector<std::vector<std::uint32_t>> drawn(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i)
                drawn[t].push_back(rtc.draw_id());
        });
    for (auto& t : threads)
        t.join();
    std::set<std::uint32_t> all;
    for (const auto& d : drawn)
        all.insert(d.begin(), d.end());
    // Id 1 was drawn before the threads, so their 4 * 1000 draws must cover 2 to 4001 with no
    // repeat.
    EXPECT_EQ(all.size(), 4000u);
    EXPECT_EQ(*all.begin(), 2u);
    EXPECT_EQ(*all.rbegin(), 4001u);
}

TEST(NativeRtc, LookupAnswersClosedForAnIdNotInTheMap) {
    NativeRtc rtc;
    auto missing = rtc_lookup_connection(rtc, 7);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "closed");

    // The place is a temporary that dies at the end of this statement; the connection it filled
    // stays registered.
    rtc.reserve(16)->fill(7,
                          RtcConnection{nullptr, std::make_shared<ChannelMap>(), nullptr, nullptr});
    EXPECT_TRUE(rtc_lookup_connection(rtc, 7));
    EXPECT_EQ(rtc.size(), 1u);
    auto removed = rtc.remove(7);
    ASSERT_TRUE(removed);
    // A command holding the cloned handles keeps them after the removal.
    EXPECT_NE(removed->channels, nullptr);
    EXPECT_FALSE(rtc.remove(7));
    EXPECT_EQ(rtc_lookup_connection(rtc, 7).error(), "closed");
}

TEST(NativeRtc, PlacesBeingMadeCountAgainstTheLimitUntilGivenBack) {
    NativeRtc rtc;
    std::vector<std::unique_ptr<NativeRtc::Place>> making;
    for (int i = 0; i < 3; ++i)
        making.push_back(rtc.reserve(4));
    rtc.reserve(4)->fill(1, RtcConnection{});
    // Three being made and one registered: the limit is reached before any more is registered.
    EXPECT_EQ(rtc.size(), 1u);
    EXPECT_EQ(rtc.reserve(4), nullptr);
    // A creation that fails gives its place back; one that succeeds keeps it as its connection.
    making.pop_back();
    auto again = rtc.reserve(4);
    ASSERT_NE(again, nullptr);
    again->fill(2, RtcConnection{});
    // Dropping a filled place must not free it: two still being made and ids 1 and 2 add up to the
    // limit of 4.
    again.reset();
    EXPECT_EQ(rtc.reserve(4), nullptr);
    // Removing a registered connection frees its share too, leaving three counted.
    rtc.remove(2);
    EXPECT_NE(rtc.reserve(4), nullptr);
}

TEST(ChannelMap, InsertReplacesAndRemoveFindsNothingTwice) {
    ChannelMap map;
    map.insert(2, nullptr);
    EXPECT_EQ(map.channels.size(), 1u);
    // The same number replaces the entry, so the size stays 1.
    map.insert(2, nullptr);
    EXPECT_EQ(map.channels.size(), 1u);
    map.remove(2);
    EXPECT_TRUE(map.channels.empty());
    EXPECT_EQ(map.remove(2), nullptr);
}

} // namespace
} // namespace vexil::rtc
