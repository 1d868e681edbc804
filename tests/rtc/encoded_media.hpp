// Real encoded media for the media tests: VP8 frames and Opus packets made by GStreamer's own
// encoders from its test sources, the way a page's encoder hands them over.
#pragma once

#include "base/json.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vexil::testing {

// The buffers that the element named "out" (an appsink) of the launch line receives, in order.
inline std::vector<Bytes> encoded_samples(const std::string& launch) {
    gst_init(nullptr, nullptr);
    std::vector<Bytes> out;
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
    if (error != nullptr) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        if (pipeline) gst_object_unref(pipeline);
        return out;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    for (;;) {
        GstSample* sample = nullptr;
        g_signal_emit_by_name(sink, "pull-sample", &sample);
        if (sample == nullptr) break;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            out.emplace_back(map.data, map.data + map.size);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return out;
}

// 176x144 VP8 of noise at 30 frames a second with a keyframe every 10 frames: keyframes of several
// kilobytes, fragmented over many packets.
inline std::vector<Bytes> vp8_frames(int count) {
    return encoded_samples("videotestsrc pattern=snow num-buffers=" + std::to_string(count) +
                           " ! video/x-raw,width=176,height=144,framerate=30/1"
                           " ! vp8enc deadline=1 keyframe-max-dist=10 target-bitrate=1000000"
                           " ! appsink name=out sync=false");
}

// 20 ms stereo Opus packets.
inline std::vector<Bytes> opus_packets(int count) {
    return encoded_samples("audiotestsrc wave=ticks num-buffers=" + std::to_string(count) +
                           " samplesperbuffer=960 ! audio/x-raw,rate=48000,channels=2"
                           " ! opusenc frame-size=20 ! appsink name=out sync=false");
}

} // namespace vexil::testing
