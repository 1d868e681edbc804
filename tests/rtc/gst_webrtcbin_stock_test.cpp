#include "rtc/gst_webrtcbin_stock.hpp"

#include <gtest/gtest.h>

#include <gst/webrtc/webrtc.h>

#include <chrono>
#include <thread>

#include "rtc/process_counts.hpp"
#include "support/eventually.hpp"

namespace vexil::rtc::gst {
namespace {

using testing::eventually;
using testing::thread_count;

// Playing, and so able to make a data channel, which webrtcbin refuses in the NULL state.
void expect_started(const Result<StartedWebrtcbin>& w) {
    ASSERT_TRUE(w) << w.error();
    GstState state = GST_STATE_NULL;
    gst_element_get_state(w->pipeline.get(), &state, nullptr, GST_CLOCK_TIME_NONE);
    EXPECT_EQ(state, GST_STATE_PLAYING);
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(w->webrtc, "create-data-channel", "probe", nullptr, &channel);
    EXPECT_NE(channel, nullptr);
    if (channel) g_object_unref(channel);
    gst_element_set_state(w->pipeline.get(), GST_STATE_NULL);
}

bool settles_at(std::size_t threads) {
    return eventually([&] { return thread_count() <= threads; });
}

TEST(WebrtcbinStock, SparesAndWhatIsMadeWhenNoneIsLeftAreStartedAndTheStockStopsItsOwn) {
    expect_started(start_webrtcbin()); // GStreamer's own pools start with the first and stay.
    const std::size_t baseline = thread_count();
    {
        WebrtcbinStock stock(2);
        // Fills racing each other make no more than the depth between them.
        std::thread other([&] { stock.fill(); });
        stock.fill();
        other.join();
        const std::size_t with_spares = thread_count();
        EXPECT_GT(with_spares, baseline);
        stock.fill();
        EXPECT_LE(thread_count(), with_spares);
        for (int i = 0; i < 3; ++i)
            expect_started(stock.take()); // two spares, then one made on the spot
        ASSERT_TRUE(settles_at(baseline)) << thread_count() << " threads";
        stock.fill();
    }
    EXPECT_TRUE(settles_at(baseline)) << thread_count() << " threads, " << baseline << " before";
}

} // namespace
} // namespace vexil::rtc::gst
