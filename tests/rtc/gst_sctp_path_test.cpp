// The SCTP path of two webrtcbins connected to each other without the bridge: the pads on which
// sctpenc takes a channel's messages are laid out as the sender's wake-up expects. Should a
// GStreamer upgrade change them, the wake-up leaves them alone and this test says so.
#include "rtc/gst_sctp_path.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "rtc/gst_webrtcbin_stock.hpp"
#include "rtc/webrtcbin_calls.hpp"
#include "support/eventually.hpp"

namespace vexil::rtc::gst {
namespace {

// Hands each local candidate of one webrtcbin to the other.
void on_candidate_cb(GstElement*, guint mline, gchar* candidate, gpointer other) {
    g_signal_emit_by_name(static_cast<GstElement*>(other), "add-ice-candidate", mline, candidate);
}

// The sink pads of the webrtcbin's sctpenc.
std::vector<GObjectPtr<GstPad>> sender_pads(GstElement* webrtc) {
    std::vector<GObjectPtr<GstPad>> out;
    GstIterator* elements = gst_bin_iterate_all_by_element_factory_name(GST_BIN(webrtc), "sctpenc");
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        GstIterator* pads = gst_element_iterate_sink_pads(GST_ELEMENT(g_value_get_object(&item)));
        GValue pad = G_VALUE_INIT;
        while (gst_iterator_next(pads, &pad) == GST_ITERATOR_OK) {
            out.push_back(retain(GST_PAD(g_value_get_object(&pad))));
            g_value_reset(&pad);
        }
        g_value_unset(&pad);
        gst_iterator_free(pads);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return out;
}

TEST(SctpPath, SctpencSendingPadsHaveTheLayoutThatTheWakeUpKnows) {
    auto offerer = start_webrtcbin();
    auto answerer = start_webrtcbin();
    ASSERT_TRUE(offerer && answerer);
    GstElement* a = offerer->webrtc;
    GstElement* b = answerer->webrtc;
    g_signal_connect(a, "on-ice-candidate", G_CALLBACK(on_candidate_cb), b);
    g_signal_connect(b, "on-ice-candidate", G_CALLBACK(on_candidate_cb), a);
    GstWebRTCDataChannel* raw = nullptr;
    g_signal_emit_by_name(a, "create-data-channel", "x", nullptr, &raw);
    GObjectPtr<GstWebRTCDataChannel> channel(raw);
    ASSERT_TRUE(channel);
    // Each side has the other's description before it gathers.
    const std::string offer = described(a, "create-offer", "offer");
    set_remote_offer(b, offer);
    set_description(a, "set-local-description", GST_WEBRTC_SDP_TYPE_OFFER, offer);
    const std::string answer = described(b, "create-answer", "answer");
    set_description(a, "set-remote-description", GST_WEBRTC_SDP_TYPE_ANSWER, answer);
    set_description(b, "set-local-description", GST_WEBRTC_SDP_TYPE_ANSWER, answer);

    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    vexil::testing::eventually([&] {
        g_object_get(channel.get(), "ready-state", &state, nullptr);
        return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
    });
    ASSERT_EQ(state, GST_WEBRTC_DATA_CHANNEL_STATE_OPEN);
    const auto pads = sender_pads(a);
    ASSERT_FALSE(pads.empty());
    for (const auto& pad : pads)
        EXPECT_TRUE(is_known_sctp_sender_pad(pad.get())) << GST_OBJECT_NAME(pad.get());

    for (GstElement* webrtc : {a, b})
        g_signal_handlers_disconnect_by_func(webrtc, reinterpret_cast<gpointer>(on_candidate_cb),
                                             webrtc == a ? b : a);
    for (auto* started : {&*offerer, &*answerer})
        gst_element_set_state(started->pipeline.get(), GST_STATE_NULL);
}

} // namespace
} // namespace vexil::rtc::gst
