// What webrtcbin 1.22 does that the bridge makes up for, shown on webrtcbin itself: if one of
// these starts failing, the stack has changed and the bridge's workaround may be wrong.
#include <gtest/gtest.h>

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <string>

#include "rtc/gst_ptr.hpp"
#include "rtc/webrtcbin_calls.hpp"

namespace vexil::rtc::gst {
namespace {

// Owns a pipeline with a single webrtcbin in it. The constructor leaves it in the NULL state, so a
// test decides with play() when it starts.
class Webrtcbin {
public:
    Webrtcbin() {
        std::string failure;
        if (!init_gstreamer(failure)) throw std::runtime_error(failure);
        // A new pipeline has a floating reference; sinking it gives the smart pointer a reference
        // of its own to drop.
        pipeline_.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
        webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
        // The bin takes over the element's reference, so webrtc_ is borrowed and valid only as
        // long as the pipeline.
        gst_bin_add(GST_BIN(pipeline_.get()), webrtc_);
    }
    // GStreamer requires an element to be in the NULL state before its last reference goes, and
    // members are released after this body.
    ~Webrtcbin() { gst_element_set_state(pipeline_.get(), GST_STATE_NULL); }

    void play() { gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING); }
    GstElement* get() { return webrtc_; }

    // The caller owns the returned reference; the result is null when webrtcbin refuses.
    GstWebRTCDataChannel* create_channel() {
        GstWebRTCDataChannel* channel = nullptr;
        g_signal_emit_by_name(webrtc_, "create-data-channel", "x", nullptr, &channel);
        return channel;
    }

private:
    GObjectPtr<GstElement> pipeline_;
    GstElement* webrtc_ = nullptr;
};

TEST(Webrtcbin, AnswersAnActpassOfferWithActiveSetup) {
    Webrtcbin offerer, answerer;
    offerer.play();
    answerer.play();
    // Made before the offer, so that the offer has a media section to carry the setup attribute.
    GObjectPtr<GstWebRTCDataChannel> channel(offerer.create_channel());
    ASSERT_TRUE(channel);
    const std::string offer = described(offerer.get(), "create-offer", "offer");
    ASSERT_NE(offer.find("a=setup:actpass"), std::string::npos) << offer;
    set_remote_offer(answerer.get(), offer);
    const std::string answer = described(answerer.get(), "create-answer", "answer");
    EXPECT_NE(answer.find("a=setup:active"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("a=setup:passive"), std::string::npos) << answer;
}

TEST(Webrtcbin, MakesNoDataChannelBeforeItLeavesTheNullState) {
    Webrtcbin idle;
    EXPECT_EQ(idle.create_channel(), nullptr);
    idle.play();
    GObjectPtr<GstWebRTCDataChannel> channel(idle.create_channel());
    EXPECT_TRUE(channel);
}

} // namespace
} // namespace vexil::rtc::gst
