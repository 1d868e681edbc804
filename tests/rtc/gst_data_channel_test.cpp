#include "rtc/gst_data_channel.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "rtc/gst_sctp_path.hpp"
#include "rtc/gst_webrtcbin_stock.hpp"

namespace vexil::rtc::gst {
namespace {

// Emits what webrtcbin emits for a text message that came in (gst_sctp_path.hpp).
void receive_text(GstWebRTCDataChannel* channel, const std::string& text) {
    std::string whole = std::string(1, char(kReceivedText)) + text;
    GBytes* bytes = g_bytes_new(whole.data(), whole.size());
    g_signal_emit_by_name(channel, "on-message-data", bytes);
    g_bytes_unref(bytes);
}

// A handler may call its channel back: no lock of the channel's is held while it runs. Here the
// handler of the last message ends the channel, and the close comes after the messages, once.
TEST(GstDataChannel, AHandlerMayCallItsChannelBackAndTheSignalsKeepTheirOrder) {
    auto started = start_webrtcbin();
    ASSERT_TRUE(started) << started.error();
    GstWebRTCDataChannel* raw = nullptr;
    g_signal_emit_by_name(started->webrtc, "create-data-channel", "x", nullptr, &raw);
    ASSERT_NE(raw, nullptr);
    GObjectPtr<GstWebRTCDataChannel> channel = adopt(raw);
    auto wrapped =
        std::make_shared<GstDataChannel>(channel.get(), std::make_shared<ConnectionCounters>());
    struct Seen {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<std::string> events;
    };
    auto seen = std::make_shared<Seen>();
    const auto note = [seen](std::string what) {
        std::lock_guard lock(seen->mutex);
        seen->events.push_back(std::move(what));
        seen->cv.notify_all();
    };
    DataChannelHandlers handlers;
    handlers.on_message =
        [note, weak = std::weak_ptr<GstDataChannel>(wrapped)](std::string_view payload, bool) {
            note(std::string(payload));
            if (auto w = weak.lock(); w && payload == "last") w->end();
        };
    handlers.on_close = [note] { note("close"); };
    // Signals that come before the handlers wait for them.
    receive_text(channel.get(), "first");
    wrapped->set_handlers(std::move(handlers));
    // Emitted the way webrtcbin emits them, on a thread of their own.
    std::thread emitter([c = channel.get()] { receive_text(c, "last"); });
    std::unique_lock lock(seen->mutex);
    const bool done =
        seen->cv.wait_for(lock, std::chrono::seconds(20), [&] { return seen->events.size() == 3; });
    lock.unlock();
    if (!done) {
        // The emitter is stuck for good; the process ends without it.
        emitter.detach();
        FAIL() << "the handler that called its channel back did not return";
    }
    emitter.join();
    EXPECT_EQ(seen->events, (std::vector<std::string>{"first", "last", "close"}));
    EXPECT_EQ(wrapped->state(), ChannelState::closed);
    gst_element_set_state(started->pipeline.get(), GST_STATE_NULL);
}

} // namespace
} // namespace vexil::rtc::gst
