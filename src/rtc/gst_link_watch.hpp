// How recently the peer of a connection was heard: the silence since the last packet that came
// in on the socket of the connection's selected candidate pair, whatever it carried (media,
// DTLS, SCTP, or the ICE checks and answers that libnice consumes itself). libnice 0.1.21 tells
// of a dead pair only through consent freshness, which fails the pair for good after 10 s, or
// through its keepalive checks, after 50 s; a browser calls a pair quiet after a few seconds,
// takes it back when packets return and gives it up after about 30. The watch reads the
// kernel's receive time of that socket (SIOCGSTAMPNS) four times a second on the ICE agent's
// own thread, so that its reports come in order with libnice's. A relayed pair is watched on
// the socket that reaches its TURN server. Adapter file. Thread-safe.
#pragma once

#include <gst/gst.h>

#include <functional>
#include <memory>

namespace vexil::rtc::gst {

enum class LinkHealth {
    unknown, // no pair selected yet, or its socket cannot be watched
    alive,
    quiet, // nothing heard for a few seconds: the page hears "disconnected"
    lost,  // nothing heard for half a minute: "failed", until an ICE restart
};

class GstLinkWatch {
public:
    // Called on the ICE agent's thread with each new health.
    using OnChange = std::function<void(LinkHealth)>;

    // Watches the ICE agent of webrtc from now on; nothing is reported until follow() names the
    // stream. None when webrtc has no libnice agent.
    static std::shared_ptr<GstLinkWatch> start(GstElement* webrtc, OnChange on_change);
    ~GstLinkWatch();
    GstLinkWatch(const GstLinkWatch&) = delete;
    GstLinkWatch& operator=(const GstLinkWatch&) = delete;

    // The ICE stream whose selected pair is watched.
    void follow(guint stream);
    // An ICE restart: the pair is chosen anew, the health is unknown until it is.
    void restart();
    // No report after this returns, but for one already under way.
    void stop();

    struct State;

private:
    explicit GstLinkWatch(std::shared_ptr<State> state, GSource* source);

    std::shared_ptr<State> state_;
    GSource* source_;
};

} // namespace vexil::rtc::gst
