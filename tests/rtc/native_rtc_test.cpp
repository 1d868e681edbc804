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
    EXPECT_EQ(all.size(), 4000u);
    EXPECT_EQ(*all.begin(), 2u);
    EXPECT_EQ(*all.rbegin(), 4001u);
}

TEST(NativeRtc, LookupAnswersClosedForAnIdNotInTheMap) {
    NativeRtc rtc;
    auto missing = rtc_lookup_connection(rtc, 7);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "closed");

    rtc.insert(7, RtcConnection{nullptr, std::make_shared<ChannelMap>(), nullptr, nullptr});
    EXPECT_TRUE(rtc_lookup_connection(rtc, 7));
    EXPECT_EQ(rtc.size(), 1u);
    auto removed = rtc.remove(7);
    ASSERT_TRUE(removed);
    // A command holding the cloned handles keeps them after the removal.
    EXPECT_NE(removed->channels, nullptr);
    EXPECT_FALSE(rtc.remove(7));
    EXPECT_EQ(rtc_lookup_connection(rtc, 7).error(), "closed");
}

TEST(ChannelMap, InsertReplacesAndRemoveFindsNothingTwice) {
    ChannelMap map;
    map.insert(2, nullptr);
    EXPECT_EQ(map.channels.size(), 1u);
    map.insert(2, nullptr);
    EXPECT_EQ(map.channels.size(), 1u);
    map.remove(2);
    EXPECT_TRUE(map.channels.empty());
    EXPECT_EQ(map.remove(2), nullptr);
}

} // namespace
} // namespace vexil::rtc
