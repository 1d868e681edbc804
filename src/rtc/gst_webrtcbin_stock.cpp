#include "rtc/gst_webrtcbin_stock.hpp"

#include <gst/webrtc/webrtc.h>

#include <sys/resource.h>

#include <cerrno>
#include <filesystem>

#include "base/sys_error.hpp"
#include "rtc/gst_ice_agent.hpp"

namespace vexil::rtc::gst {

namespace {

// A webrtcbin takes a few descriptors when it is made (the wake-ups of the main contexts of its
// own thread and of its ICE agent's, its pipeline's bus) and its ICE agent more sockets once it
// gathers. GLib ends the process when it cannot get a descriptor for a wake-up, so a webrtcbin is
// made only while this many more can still be opened.
constexpr std::size_t kDescriptorsToSpare = 64;

// The descriptors are counted, not opened as a trial: a trial would take every free descriptor
// of a process near its limit for a moment, and another thread's wake-up made in that moment
// would end the process.
Status spare_descriptors() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return error(last_sys_error_text());
    if (limit.rlim_cur == RLIM_INFINITY) return {};
    std::error_code failed;
    std::size_t open = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", failed), end; !failed && it != end;
         it.increment(failed))
        ++open;
    if (failed) return error(sys_error_text(failed.value()));
    if (open + kDescriptorsToSpare > limit.rlim_cur) return error(sys_error_text(EMFILE));
    return {};
}

} // namespace

Result<StartedWebrtcbin> start_webrtcbin() {
    std::string failure;
    if (!init_gstreamer(failure)) return error(failure);
    if (auto s = spare_descriptors(); !s) return fail(s);
    GObjectPtr<GstElement> pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (webrtc == nullptr) return error("the GStreamer element webrtcbin is not installed");
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    configure_agent(webrtc);
    gst_bin_add(GST_BIN(pipeline.get()), webrtc);
    GObjectPtr<GstBus> bus = adopt(gst_element_get_bus(pipeline.get()));
    gst_bus_set_flushing(bus.get(), TRUE);
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        return error("webrtcbin did not start");
    }
    return StartedWebrtcbin{std::move(pipeline), webrtc};
}

WebrtcbinStock::~WebrtcbinStock() {
    for (StartedWebrtcbin& spare : spares_)
        gst_element_set_state(spare.pipeline.get(), GST_STATE_NULL);
}

Result<StartedWebrtcbin> WebrtcbinStock::take() {
    {
        std::lock_guard lock(mutex_);
        if (!spares_.empty()) {
            StartedWebrtcbin spare = std::move(spares_.back());
            spares_.pop_back();
            return spare;
        }
    }
    return start_webrtcbin();
}

void WebrtcbinStock::fill() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (spares_.size() + making_ >= depth_) return;
            ++making_;
        }
        auto made = start_webrtcbin();
        std::lock_guard lock(mutex_);
        --making_;
        // What failed now fails again for the connection that needs it, which reports it.
        if (!made) return;
        spares_.push_back(std::move(*made));
    }
}

} // namespace vexil::rtc::gst
