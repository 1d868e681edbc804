// What webrtcbin 1.22 does that the bridge makes up for, shown on webrtcbin itself: if one of
// these starts failing, the stack has changed and the bridge's workaround may be wrong.
#include <gtest/gtest.h>

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <string>

#include "rtc/gst_ptr.hpp"

namespace vexil::rtc::gst {
namespace {

class Webrtcbin {
public:
    Webrtcbin() {
        std::string failure;
        if (!init_gstreamer(failure)) throw std::runtime_error(failure);
        pipeline_.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
        webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
        gst_bin_add(GST_BIN(pipeline_.get()), webrtc_);
    }
    ~Webrtcbin() { gst_element_set_state(pipeline_.get(), GST_STATE_NULL); }

    void play() { gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING); }
    GstElement* get() { return webrtc_; }

    // Emits an action signal answering through a promise and gives the description it holds.
    std::string described(const char* signal, const char* field) {
        PromisePtr promise(gst_promise_new());
        g_signal_emit_by_name(webrtc_, signal, nullptr, promise.get());
        gst_promise_wait(promise.get());
        const GstStructure* reply = gst_promise_get_reply(promise.get());
        GstWebRTCSessionDescription* d = nullptr;
        if (reply)
            gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &d, nullptr);
        if (d == nullptr) return {};
        std::string text = take_text(gst_sdp_message_as_text(d->sdp));
        gst_webrtc_session_description_free(d);
        return text;
    }

    void set_remote_offer(const std::string& sdp) {
        GstSDPMessage* message = nullptr;
        gst_sdp_message_new_from_text(sdp.c_str(), &message);
        auto* d = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, message);
        PromisePtr promise(gst_promise_new());
        g_signal_emit_by_name(webrtc_, "set-remote-description", d, promise.get());
        gst_promise_wait(promise.get());
        gst_webrtc_session_description_free(d);
    }

    GstWebRTCDataChannel* create_channel() {
        GstWebRTCDataChannel* channel = nullptr;
        g_signal_emit_by_name(webrtc_, "create-data-channel", "x", nullptr, &channel);
        return channel;
    }

private:
    ObjectPtr<GstElement> pipeline_;
    GstElement* webrtc_ = nullptr;
};

TEST(Webrtcbin, AnswersAnActpassOfferWithActiveSetup) {
    Webrtcbin offerer, answerer;
    offerer.play();
    answerer.play();
    ObjectPtr<GstWebRTCDataChannel> channel(offerer.create_channel());
    ASSERT_TRUE(channel);
    const std::string offer = offerer.described("create-offer", "offer");
    ASSERT_NE(offer.find("a=setup:actpass"), std::string::npos) << offer;
    answerer.set_remote_offer(offer);
    const std::string answer = answerer.described("create-answer", "answer");
    EXPECT_NE(answer.find("a=setup:active"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("a=setup:passive"), std::string::npos) << answer;
}

TEST(Webrtcbin, MakesNoDataChannelBeforeItLeavesTheNullState) {
    Webrtcbin idle;
    EXPECT_EQ(idle.create_channel(), nullptr);
    idle.play();
    ObjectPtr<GstWebRTCDataChannel> channel(idle.create_channel());
    EXPECT_TRUE(channel);
}

} // namespace
} // namespace vexil::rtc::gst
