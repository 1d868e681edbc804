// The libnice side of a webrtcbin connection: the one ICE stream that carries the bundled
// session, its restart, the TURN servers the bridge keeps on it, and the transport, certificate,
// candidate pair and candidate records of the statistics, which webrtcbin writes only for media
// sections (certificates not at all) and with its TURN servers fixed. Adapter file. Thread-safe:
// libnice locks its agent itself.
#pragma once

#include "base/json.hpp"
#include "rtc/gst_ptr.hpp"
#include "rtc/ice_config.hpp"

#include <gst/gst.h>
#include <nice/agent.h>
#include <string>
#include <vector>

namespace vexil::rtc::gst {

// webrtcbin bundles every section on one transport with one component (RTCP is multiplexed).
inline constexpr guint kBundleComponent = NICE_COMPONENT_TYPE_RTP;

// webrtcbin's libnice agent; none when webrtcbin runs on another ICE implementation.
GObjectPtr<NiceAgent> ice_agent_of(GstElement* webrtc);

// The stream id of the ICE stream that carries the session (every section is bundled on one),
// found through the transports: SCTP's if there is one, else the first transceiver's. 0 while
// no transport exists yet.
guint bundle_ice_stream(GstElement* webrtc);

// Sets up the agent before it has a stream. Its connectivity checks go at the shortest interval
// ICE allows (5 ms instead of libnice's 20 ms): every step of a regular nomination waits for
// the next tick, so the pace sets how soon a connection is up. It asks no UPnP router for port
// mappings: that would open ports on the local network's router for every connection, and
// gathering would only end once the UPnP wait (200 ms) had run out. It gathers no TCP host
// candidates: they cost two more sockets and candidates per address, each relayed and paired,
// and serve only where UDP between the peers is blocked, which a TURN server over TCP covers
// (its relayed candidates are UDP ones and are still gathered). Its keepalives on the selected
// pair are connectivity checks, every 4 to 6 s, which the peer answers (libnice's default is a
// binding indication every 25 s, which nothing answers), so that a live peer is heard often
// enough to tell it from a dead one. The socket of each selected pair gets a receive buffer
// large enough for a burst of keyframes.
void configure_agent(GstElement* webrtc);

// Restarts the bundled stream: new local credentials, candidates and checks forgotten.
bool restart_bundle_stream(GstElement* webrtc);

// One TURN server as libnice takes it: an address and a relay transport per entry.
struct Relay {
    std::string url;  // as the page wrote it
    std::string host; // an address
    unsigned port = 0;
    std::string username, credential;
    enum class Transport { udp, tcp, tls } transport = Transport::udp;
};

// The relays of a configuration's TURN URLs, in order; a TURN URL without a transport gives a
// UDP and a TCP relay, as in webrtcbin. A server named by a host name gives a relay for each
// address the name resolves to, in the resolver's order, and none when it does not resolve;
// resolving blocks, so this runs on the blocking pool.
std::vector<Relay> relays_of(const IceConfiguration& config);

// Makes `relays` the whole relay set of the bundled stream, if it exists: libnice gathers
// relayed candidates from the set it holds when gathering starts.
void apply_relays(GstElement* webrtc, const std::vector<Relay>& relays);

// The records of the bundled transport, by id: the transport, its local and remote DTLS
// certificates once known, the selected candidate pair once there is one, and every local and
// remote candidate; empty while no transport exists.
// `relays` names the servers of relayed candidates. The records carry no timestamp yet.
Json transport_records(GstElement* webrtc, const std::vector<Relay>& relays);

} // namespace vexil::rtc::gst
