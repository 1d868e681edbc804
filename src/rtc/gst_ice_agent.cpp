#include "rtc/gst_ice_agent.hpp"

#include "base/base64.hpp"
#include "base/boundary.hpp"
#include "rtc/gst_ptr.hpp"

#include <algorithm>
#include <cctype>
#include <gst/webrtc/webrtc.h>
#include <memory>
#include <netdb.h>
#include <nice/agent.h>
#include <string_view>
#include <sys/socket.h>

namespace vexil::rtc::gst {

namespace {

// The pace of connectivity checks, Ta: RFC 8445 lets it go down to 5 ms.
constexpr guint kCheckPaceMs = 5;

// The receive buffer asked for on the socket that carries the media: the system's default holds
// about 90 full-size packets, fewer than the keyframes of eight video tracks starting together,
// and a packet dropped there holds its track's frames back until the lateness limit passes. The
// system caps the request at its own maximum.
constexpr gint kReceiveBufferBytes = 1024 * 1024;

using CandidatePtr = CHandle<NiceCandidate, nice_candidate_free>;

struct CandidateList {
    GSList* list = nullptr;
    ~CandidateList() {
        g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    }
};

// The DTLS transport of the bundle: SCTP's if there is one, else the first transceiver's.
GObjectPtr<GObject> bundle_dtls_transport(GstElement* webrtc) {
    GObject* sctp = nullptr;
    g_object_get(webrtc, "sctp-transport", &sctp, nullptr);
    GObject* raw = nullptr;
    if (sctp != nullptr) {
        GObjectPtr<GObject> owned = adopt(sctp);
        g_object_get(sctp, "transport", &raw, nullptr);
        return adopt(raw);
    }
    const ArrayPtr list = transceivers_of(webrtc);
    if (list != nullptr && list->len > 0) {
        GObject* sender = nullptr;
        g_object_get(g_array_index(list.get(), GObject*, 0), "sender", &sender, nullptr);
        GObjectPtr<GObject> owned = adopt(sender);
        if (sender != nullptr) g_object_get(sender, "transport", &raw, nullptr);
    }
    return adopt(raw);
}

GObjectPtr<GObject> ice_transport_of(GObject* dtls) {
    GObject* ice = nullptr;
    if (dtls != nullptr) g_object_get(dtls, "transport", &ice, nullptr);
    return adopt(ice);
}

guint stream_of(GObject* ice_transport) {
    if (ice_transport == nullptr) return 0;
    GObject* stream = nullptr;
    g_object_get(ice_transport, "stream", &stream, nullptr);
    GObjectPtr<GObject> owned = adopt(stream);
    guint id = 0;
    if (stream != nullptr) g_object_get(stream, "stream-id", &id, nullptr);
    return id;
}

NiceRelayType relay_type(Relay::Transport t) {
    switch (t) {
    case Relay::Transport::udp: return NICE_RELAY_TYPE_TURN_UDP;
    case Relay::Transport::tcp: return NICE_RELAY_TYPE_TURN_TCP;
    case Relay::Transport::tls: return NICE_RELAY_TYPE_TURN_TLS;
    }
    return NICE_RELAY_TYPE_TURN_UDP;
}

const char* relay_protocol(Relay::Transport t) {
    switch (t) {
    case Relay::Transport::udp: return "udp";
    case Relay::Transport::tcp: return "tcp";
    case Relay::Transport::tls: return "tls";
    }
    return "udp";
}

const char* candidate_type(NiceCandidateType t) {
    switch (t) {
    case NICE_CANDIDATE_TYPE_HOST: return "host";
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: return "srflx";
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE: return "prflx";
    case NICE_CANDIDATE_TYPE_RELAYED: return "relay";
    }
    return "unspecified";
}

std::string address_text(const NiceAddress& a) {
    gchar text[NICE_ADDRESS_STRING_LEN] = {};
    nice_address_to_string(&a, text);
    return text;
}

// The id webrtcbin gives a candidate of the stream.
std::string candidate_id(const char* side, guint stream, const NiceCandidate& c) {
    return std::string("ice-candidate-") + side + "_" + std::to_string(stream) + "_" +
           address_text(c.addr) + "_" + std::to_string(nice_address_get_port(&c.addr));
}

// The SHA-256 fingerprint of a PEM certificate the way SDP writes it (upper-case hex pairs
// joined by colons), or empty when the text holds no certificate.
std::string fingerprint_of(const std::string& pem) {
    static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    const auto begin = pem.find(kBegin);
    const auto end = pem.find("-----END CERTIFICATE-----");
    if (begin == std::string::npos || end == std::string::npos || end < begin) return {};
    std::string body;
    for (std::size_t i = begin + kBegin.size(); i < end; ++i)
        if (!std::isspace(static_cast<unsigned char>(pem[i]))) body += pem[i];
    auto der = base64_decode(body);
    if (!der || der->empty()) return {};
    const std::string hex =
        take_text(g_compute_checksum_for_data(G_CHECKSUM_SHA256, der->data(), der->size()));
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (!out.empty()) out += ':';
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i + 1])));
    }
    return out;
}

struct Writer {
    NiceAgent* agent;
    guint stream;
    const std::vector<Relay>& relays;
    Json out = Json::object();

    // The server a local candidate came from, as its URL and the relay protocol.
    std::pair<Json, Json> server_of(const NiceCandidate& c) const {
        NiceAddress server;
        if (c.type == NICE_CANDIDATE_TYPE_RELAYED) {
            // The candidates the agent hands out are copies without their TURN server (libnice's
            // relay address of a copy reads a null pointer). The server's place in the relay set
            // is in the candidate's priority: libnice makes bits 6 to 8 of the local preference
            // (bits 8 to 23 of the priority) the server's place in the order it was given.
            const std::size_t place = (c.priority >> 14) & 0x7;
            if (place >= relays.size()) return {nullptr, nullptr};
            const Relay& r = relays[place];
            return {Json(r.url), Json(relay_protocol(r.transport))};
        }
        if (c.type == NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE &&
            nice_candidate_stun_server_address(&c, &server) != FALSE) {
            const std::string host = address_text(server);
            const bool v6 = host.find(':') != std::string::npos;
            return {Json("stun:" + (v6 ? "[" + host + "]" : host) + ":" +
                         std::to_string(nice_address_get_port(&server))),
                    nullptr};
        }
        return {nullptr, nullptr};
    }

    std::string candidate(bool local, const NiceCandidate& c) {
        std::string id = candidate_id(local ? "local" : "remote", stream, c);
        if (out.contains(id)) return id;
        auto [url, protocol] = local ? server_of(c) : std::pair<Json, Json>{nullptr, nullptr};
        Json r = Json::object();
        r["candidateType"] = candidate_type(c.type);
        r["deleted"] = false;
        r["id"] = id;
        r["ip"] = address_text(c.addr);
        // libnice does not know what kind of link an interface is.
        r["networkType"] = "unspecified";
        r["port"] = nice_address_get_port(&c.addr);
        r["priority"] = c.priority;
        r["relayProtocol"] = std::move(protocol);
        r["type"] = local ? "local-candidate" : "remote-candidate";
        r["url"] = std::move(url);
        out[id] = std::move(r);
        return id;
    }

    void candidates(bool local) {
        CandidateList list{local
                               ? nice_agent_get_local_candidates(agent, stream, kBundleComponent)
                               : nice_agent_get_remote_candidates(agent, stream, kBundleComponent)};
        for (GSList* i = list.list; i != nullptr; i = i->next)
            candidate(local, *static_cast<NiceCandidate*>(i->data));
    }

    // The record of the DTLS transport's certificate held in `property`, once there is one.
    void certificate(GObject* dtls, const char* property, const char* side) {
        gchar* pem = nullptr;
        g_object_get(dtls, property, &pem, nullptr);
        const std::string fingerprint = fingerprint_of(take_text(pem));
        if (fingerprint.empty()) return;
        const std::string id =
            std::string("certificate-stats") + side + "_" + GST_OBJECT_NAME(dtls);
        out[id] = Json{{"fingerprint", fingerprint},
                       {"fingerprintAlgorithm", "sha-256"},
                       {"id", id},
                       {"type", "certificate"}};
    }

    void selected_pair(const std::string& id) {
        NiceCandidate* local = nullptr;
        NiceCandidate* remote = nullptr;
        if (!nice_agent_get_selected_pair(agent, stream, kBundleComponent, &local, &remote)) return;
        // The agent owns the pair it points to: copies are what may be read on.
        CandidatePtr l(nice_candidate_copy(local)), r(nice_candidate_copy(remote));
        Json pair = Json::object();
        static const char* const kUnknown[] = {"availableIncomingBitrate",
                                               "availableOutgoingBitrate",
                                               "bytesReceived",
                                               "bytesSent",
                                               "circuitBreakerTriggerCount",
                                               "consentExpiredTimestamp",
                                               "consentRequestsSent",
                                               "currentRoundTripTime",
                                               "firstRequestTimestamp",
                                               "lastPacketReceivedTimestamp",
                                               "lastPacketSentTimestamp",
                                               "lastRequestTimestamp",
                                               "packetsReceived",
                                               "packetsSent",
                                               "requestsReceived",
                                               "requestsSent",
                                               "responsesReceived",
                                               "responsesSent",
                                               "retransmissionsSent",
                                               "totalRoundTripTime"};
        for (const char* key : kUnknown)
            pair[key] = nullptr;
        pair["id"] = id;
        pair["localCandidateId"] = candidate(true, *l);
        // The selected pair has passed its checks and been nominated.
        pair["nominated"] = true;
        pair["remoteCandidateId"] = candidate(false, *r);
        pair["state"] = "succeeded";
        pair["type"] = "candidate-pair";
        out[id] = std::move(pair);
    }
};

} // namespace

GObjectPtr<NiceAgent> ice_agent_of(GstElement* webrtc) {
    GObject* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    GObjectPtr<GObject> owned = adopt(ice);
    NiceAgent* agent = nullptr;
    if (ice != nullptr) g_object_get(ice, "agent", &agent, nullptr);
    return adopt(agent);
}

guint bundle_ice_stream(GstElement* webrtc) {
    GObjectPtr<GObject> dtls = bundle_dtls_transport(webrtc);
    GObjectPtr<GObject> ice = ice_transport_of(dtls.get());
    return stream_of(ice.get());
}

namespace {

// A pair is selected after the checks, and again after a restart: its socket gets the larger
// receive buffer. A TCP or relayed pair has no socket of its own to give.
void on_new_selected_pair_cb(NiceAgent* agent, guint stream, guint component, gpointer, gpointer,
                             gpointer) {
    at_boundary("rtc on_new_selected_pair_cb", [&] {
        const GObjectPtr<GSocket> socket =
            adopt(nice_agent_get_selected_socket(agent, stream, component));
        if (socket == nullptr) return;
        // Without a larger buffer the socket still works: the failure is not reported.
        (void)g_socket_set_option(socket.get(), SOL_SOCKET, SO_RCVBUF, kReceiveBufferBytes,
                                  nullptr);
    });
}

} // namespace

void configure_agent(GstElement* webrtc) {
    GObjectPtr<NiceAgent> agent = ice_agent_of(webrtc);
    if (!agent) return;
    g_object_set(agent.get(), "stun-pacing-timer", kCheckPaceMs, "upnp", FALSE, "ice-tcp", FALSE,
                 "keepalive-conncheck", TRUE, nullptr);
    g_signal_connect(agent.get(), "new-selected-pair-full", G_CALLBACK(on_new_selected_pair_cb),
                     nullptr);
}

bool restart_bundle_stream(GstElement* webrtc) {
    const guint stream = bundle_ice_stream(webrtc);
    if (stream == 0) return false;
    GObjectPtr<NiceAgent> agent = ice_agent_of(webrtc);
    return agent && nice_agent_restart_stream(agent.get(), stream) != FALSE;
}

namespace {

// The addresses of host as text, each once, in the resolver's order: the host itself when it is
// an address already, none when it does not resolve. Blocks for the resolver's round trip.
std::vector<std::string> addresses_of(const std::string& host) {
    if (g_hostname_is_ip_address(host.c_str())) return {host};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return {};
    std::vector<std::string> out;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        char text[NI_MAXHOST] = {};
        if (::getnameinfo(ai->ai_addr, ai->ai_addrlen, text, sizeof text, nullptr, 0,
                          NI_NUMERICHOST) == 0 &&
            std::find(out.begin(), out.end(), text) == out.end())
            out.emplace_back(text);
    }
    ::freeaddrinfo(list);
    return out;
}

} // namespace

std::vector<Relay> relays_of(const IceConfiguration& config) {
    std::vector<Relay> out;
    for (const IceServer& server : config.servers) {
        for (const std::string& text : server.urls) {
            auto url = parse_ice_url(text);
            if (!url || !url->turn) continue;
            // libnice would resolve a name only after gathering has begun, and use one address.
            for (const std::string& address : addresses_of(url->host)) {
                Relay r{text, address, url->port, server.username, server.credential};
                if (url->secure) {
                    r.transport = Relay::Transport::tls;
                    out.push_back(r);
                    continue;
                }
                if (url->transport != "tcp") out.push_back(r);
                if (url->transport != "udp") {
                    r.transport = Relay::Transport::tcp;
                    out.push_back(r);
                }
            }
        }
    }
    return out;
}

void apply_relays(GstElement* webrtc, const std::vector<Relay>& relays) {
    const guint stream = bundle_ice_stream(webrtc);
    if (stream == 0) return;
    GObjectPtr<NiceAgent> agent = ice_agent_of(webrtc);
    if (!agent) return;
    nice_agent_forget_relays(agent.get(), stream, kBundleComponent);
    for (const Relay& r : relays)
        nice_agent_set_relay_info(agent.get(), stream, kBundleComponent, r.host.c_str(), r.port,
                                  r.username.c_str(), r.credential.c_str(),
                                  relay_type(r.transport));
}

Json transport_records(GstElement* webrtc, const std::vector<Relay>& relays) {
    GObjectPtr<GObject> dtls = bundle_dtls_transport(webrtc);
    GObjectPtr<GObject> ice = ice_transport_of(dtls.get());
    const guint stream = stream_of(ice.get());
    GObjectPtr<NiceAgent> agent = ice_agent_of(webrtc);
    if (stream == 0 || !agent) return Json::object();
    Writer w{agent.get(), stream, relays};
    const std::string transport_id = std::string("transport-stats_") + GST_OBJECT_NAME(dtls.get());
    // webrtcbin counts no bytes per transport.
    w.out[transport_id] = Json{{"bytesReceived", nullptr},
                               {"bytesSent", nullptr},
                               {"id", transport_id},
                               {"type", "transport"}};
    w.certificate(dtls.get(), "certificate", "");
    w.certificate(dtls.get(), "remote-certificate", "-remote");
    w.selected_pair(std::string("ice-candidate-pair_") + GST_OBJECT_NAME(ice.get()));
    w.candidates(true);
    w.candidates(false);
    return std::move(w.out);
}

} // namespace vexil::rtc::gst
