// Started webrtcbins, and a stock of them made ahead of the connections that take them, so that
// creating a connection does not wait for an element to be made and started (a few milliseconds
// each, more on a busy machine, and a large part of setting up a connection on one machine). A
// spare holds no socket and no candidate: gathering starts only with the first local
// description. Adapter file. Thread-safe.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "base/result.hpp"
#include "rtc/gst_ptr.hpp"

namespace vexil::rtc::gst {

// A webrtcbin alone in a pipeline of its own, bundling every media section, its ICE agent set
// up, the pipeline playing (webrtcbin creates data channels only once it has left the NULL
// state) and its bus dropping messages, since nobody reads them.
struct StartedWebrtcbin {
    GObjectPtr<GstElement> pipeline;
    GstElement* webrtc = nullptr; // owned by the pipeline
};

// Makes and starts one now; the text of the failure when GStreamer or webrtcbin is missing, or
// when the process is short of descriptors for it.
Result<StartedWebrtcbin> start_webrtcbin();

class WebrtcbinStock {
public:
    explicit WebrtcbinStock(std::size_t depth) : depth_(depth) {}
    // Stops the spares.
    ~WebrtcbinStock();
    WebrtcbinStock(const WebrtcbinStock&) = delete;
    WebrtcbinStock& operator=(const WebrtcbinStock&) = delete;

    // A spare if there is one, else one made now.
    Result<StartedWebrtcbin> take();
    // Makes spares until `depth` of them are ready or being made; blocks while it makes them, so
    // it runs off the path of the caller that waits for a connection.
    void fill();

private:
    const std::size_t depth_;
    std::mutex mutex_;
    std::vector<StartedWebrtcbin> spares_;
    std::size_t making_ = 0;
};

} // namespace vexil::rtc::gst
