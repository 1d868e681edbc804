/*
 * Builds one JSON statistics report, keyed by record id, from webrtcbin's reply and from the
 * transport and data channel figures that the bridge supplies. For the reply, record_keys decides
 * which record types pass and which keys they show, value_json converts the plain fields, and
 * kind, MIME type and format parameters are then replaced by values worked out separately. The
 * sources are merged in a fixed order, so a later record with the same id replaces an earlier one.
 * Every record carries the same timestamp, and both records and members come out in ascending key
 * order.
 */
#include "rtc/gst_stats.hpp"

#include "rtc/sdp_edit.hpp"

#include <gst/webrtc/webrtc.h>

#include "base/c_handle.hpp"

#include <cmath>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

namespace vexil::rtc::gst {

namespace {

// A null field still puts its key in the record, with a JSON null as the value.
struct Key {
    const char* json;
    const char* field; // webrtcbin's field, or null where it has none
};

// The keys of each record type after "type", "id" and "timestamp".
const std::map<std::string_view, std::vector<Key>>& record_keys() {
    // Built once, on first use. A type missing here is left out of the report, so
    // "peer-connection" needs its entry although the list is empty: stats_json fills in its
    // counters itself.
    static const std::map<std::string_view, std::vector<Key>> keys = {
        {"codec",
         {{"payloadType", "payload-type"},
          {"mimeType", "mime-type"},
          {"channels", "channels"},
          {"clockRate", "clock-rate"},
          {"sdpFmtpLine", nullptr}}},
        {"inbound-rtp",
         {{"ssrc", "ssrc"},
          {"kind", "kind"},
          {"packetsReceived", "packets-received"},
          {"trackIdentifier", nullptr},
          {"mid", nullptr},
          {"lastPacketReceivedTimestamp", nullptr},
          {"headerBytesReceived", nullptr},
          {"bytesReceived", "bytes-received"}}},
        {"outbound-rtp",
         {{"ssrc", "ssrc"},
          {"kind", "kind"},
          {"packetsSent", "packets-sent"},
          {"bytesSent", "bytes-sent"},
          {"trackIdentifier", nullptr},
          {"mid", nullptr},
          {"rid", nullptr},
          {"headerBytesSent", nullptr},
          {"nackCount", "nack-count"},
          {"firCount", "fir-count"},
          {"pliCount", "pli-count"}}},
        {"remote-inbound-rtp",
         {{"ssrc", "ssrc"},
          {"kind", "kind"},
          {"packetsReceived", "packets-received"},
          {"packetsLost", "packets-lost"},
          {"localId", "local-id"},
          {"roundTripTime", "round-trip-time"},
          {"totalRoundTripTime", nullptr},
          {"fractionLost", "fraction-lost"}}},
        {"remote-outbound-rtp",
         {{"ssrc", "ssrc"},
          {"kind", "kind"},
          {"packetsSent", "packets-sent"},
          {"bytesSent", "bytes-sent"},
          {"localId", "local-id"},
          {"roundTripTime", nullptr},
          {"reportsSent", nullptr},
          {"totalRoundTripTime", nullptr},
          {"roundTripTimeMeasurements", nullptr}}},
        {"certificate",
         {{"fingerprint", "fingerprint"}, {"fingerprintAlgorithm", "fingerprint-algorithm"}}},
        {"peer-connection", {}},
    };
    return keys;
}

Json value_json(const GValue* v) {
    if (v == nullptr) return nullptr;
    const GType t = G_VALUE_TYPE(v);
    // Registered enum types each have their own GType, so the switch is on the fundamental type; t
    // itself is still needed to look up the enum's class.
    switch (G_TYPE_FUNDAMENTAL(t)) {
    case G_TYPE_BOOLEAN: return g_value_get_boolean(v) != FALSE;
    case G_TYPE_INT: return g_value_get_int(v);
    case G_TYPE_UINT: return g_value_get_uint(v);
    case G_TYPE_INT64: return g_value_get_int64(v);
    case G_TYPE_UINT64: return g_value_get_uint64(v);
    case G_TYPE_LONG: return g_value_get_long(v);
    case G_TYPE_ULONG: return g_value_get_ulong(v);
    case G_TYPE_DOUBLE: {
        const double d = g_value_get_double(v);
        // JSON has no NaN or infinity, so such a figure is reported as null.
        return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    case G_TYPE_FLOAT: {
        const double d = g_value_get_float(v);
        return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    case G_TYPE_STRING: {
        const char* s = g_value_get_string(v);
        return s ? Json(s) : Json(nullptr);
    }
    case G_TYPE_ENUM: {
        // The nick belongs to the enum class, so the class reference is held until the nick has
        // been turned into JSON.
        const CHandle<GEnumClass, g_type_class_unref> klass(G_ENUM_CLASS(g_type_class_ref(t)));
        const GEnumValue* e = g_enum_get_value(klass.get(), g_value_get_enum(v));
        return e ? Json(e->value_nick) : Json(nullptr);
    }
    default: return nullptr;
    }
}

const char* type_name(GstWebRTCStatsType t) {
    switch (t) {
    case GST_WEBRTC_STATS_CODEC: return "codec";
    case GST_WEBRTC_STATS_INBOUND_RTP: return "inbound-rtp";
    case GST_WEBRTC_STATS_OUTBOUND_RTP: return "outbound-rtp";
    case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP: return "remote-inbound-rtp";
    case GST_WEBRTC_STATS_REMOTE_OUTBOUND_RTP: return "remote-outbound-rtp";
    case GST_WEBRTC_STATS_PEER_CONNECTION: return "peer-connection";
    // This type and the three candidate types below have a name but no entry in record_keys, so
    // stats_json skips webrtcbin's records of them.
    case GST_WEBRTC_STATS_TRANSPORT: return "transport";
    case GST_WEBRTC_STATS_CANDIDATE_PAIR: return "candidate-pair";
    case GST_WEBRTC_STATS_LOCAL_CANDIDATE: return "local-candidate";
    case GST_WEBRTC_STATS_REMOTE_CANDIDATE: return "remote-candidate";
    case GST_WEBRTC_STATS_CERTIFICATE: return "certificate";
    default: return nullptr;
    }
}

// Members written in ascending key order; the keys given are in any order.
Json sorted_object(std::map<std::string, Json> members) {
    // Members are inserted in the map's order, so the result is ascending even if Json keeps
    // insertion order.
    Json out = Json::object();
    for (auto& [key, value] : members)
        out[key] = std::move(value);
    return out;
}

double now_ms() {
    // Microseconds to milliseconds with the fraction kept: 1500 becomes 1.5.
    return static_cast<double>(g_get_real_time()) / 1000.0;
}

// The W3C form of a codec's MIME type: the subtype as the SDP names it ("audio/opus",
// "video/VP8"); GStreamer writes the encoding name in capitals.
Json mime_type_json(Json gst) {
    // The comparison ignores case, so "audio/OPUS" becomes "audio/opus" while "video/VP8" passes
    // unchanged. A null from a missing field also passes, since the string test comes before get.
    if (gst.is_string() && g_ascii_strcasecmp(gst.get<std::string>().c_str(), "audio/opus") == 0)
        return "audio/opus";
    return gst;
}

// The format parameters that the descriptions agreed on for a codec that this side sends: those
// that the remote description gives its payload type (what the peer said it receives); null
// where it gives none. webrtcbin reads them off the pad's caps instead, where a payloader adds
// its own (Opus's sprop-stereo and sprop-maxcapturerate). It keeps codec records with a payload
// type only for what this side sends.
Json fmtp_json(const GstStructure* record, const BridgeFigures& f) {
    guint pt = 0;
    const char* mime = gst_structure_get_string(record, "mime-type");
    const char* slash = mime != nullptr ? std::strchr(mime, '/') : nullptr;
    // Both the payload type and the encoding name are needed for the lookup: with 96 and
    // "video/VP8", the remote SDP is searched for payload type 96 and "VP8".
    if (!gst_structure_get_uint(record, "payload-type", &pt) || slash == nullptr) return nullptr;
    const auto fmtp = format_parameters(f.remote_sdp, pt, slash + 1);
    return fmtp ? Json(*fmtp) : Json(nullptr);
}

// The media kind of an RTP stream record: that of its SSRC if the bridge knows it, else that
// of the codec that it names, else null.
Json kind_json(const GstStructure* reply, const GstStructure* record, const BridgeFigures& f) {
    // A record without an SSRC, or with one that is not among the known kinds, falls through to
    // the codec lookup.
    guint ssrc = 0;
    if (gst_structure_get_uint(record, "ssrc", &ssrc))
        for (const auto& [known, kind] : f.kinds)
            if (known == ssrc) return kind;
    const char* codec_id = gst_structure_get_string(record, "codec-id");
    // The codec id is the name of another field of the same reply, which is why the whole reply is
    // passed in beside the record.
    const GValue* codec = codec_id ? gst_structure_get_value(reply, codec_id) : nullptr;
    if (codec == nullptr || !GST_VALUE_HOLDS_STRUCTURE(codec)) return nullptr;
    const char* mime = gst_structure_get_string(gst_value_get_structure(codec), "mime-type");
    if (mime == nullptr) return nullptr;
    const std::string_view type(mime);
    if (type.starts_with("audio/")) return "audio";
    if (type.starts_with("video/")) return "video";
    return nullptr;
}

} // namespace

Json stats_json(const GstStructure* reply, const BridgeFigures& figures) {
    std::map<std::string, Json> report;
    const double now = now_ms();
    // A null reply counts as having no fields, so the report then holds just the bridge's own
    // records.
    const gint n = reply ? gst_structure_n_fields(reply) : 0;
    for (gint i = 0; i < n; ++i) {
        const char* name = gst_structure_nth_field_name(reply, i);
        const GValue* v = gst_structure_get_value(reply, name);
        // Fields that are not nested structures, or that lack a readable type, are skipped without
        // failing the report.
        if (v == nullptr || !GST_VALUE_HOLDS_STRUCTURE(v)) continue;
        const GstStructure* record = gst_value_get_structure(v);
        GstWebRTCStatsType type{};
        if (!gst_structure_get(record, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr))
            continue;
        const char* type_text = type_name(type);
        if (type_text == nullptr) continue;
        // The bundled transport's records are the bridge's own (below).
        if (!record_keys().count(type_text)) continue;
        const std::string_view table = type_text;
        std::map<std::string, Json> members;
        members["type"] = type_text;
        members["id"] = name;
        members["timestamp"] = now;
        // The lookup with at cannot throw, because types without an entry were skipped above.
        for (const Key& key : record_keys().at(table))
            members[key.json] =
                key.field ? value_json(gst_structure_get_value(record, key.field)) : Json(nullptr);
        // Only the tables that list "kind" get one; it replaces the value just copied from
        // webrtcbin's field.
        if (members.count("kind")) members["kind"] = kind_json(reply, record, figures);
        if (table == "codec") {
            members["mimeType"] = mime_type_json(std::move(members["mimeType"]));
            members["sdpFmtpLine"] = fmtp_json(record, figures);
        }
        if (table == "peer-connection") {
            // These four counters come from the bridge, not from the reply.
            members["dataChannelsOpened"] = figures.channels_opened;
            members["dataChannelsClosed"] = figures.channels_closed;
            members["dataChannelsRequested"] = figures.channels_requested;
            members["dataChannelsAccepted"] = figures.channels_accepted;
        }
        report[name] = sorted_object(std::move(members));
    }
    for (const auto& [id, record] : figures.transport.items()) {
        std::map<std::string, Json> members;
        for (const auto& [key, value] : record.items())
            members[key] = value;
        // Set after the copy, so that it replaces any timestamp the transport record brought
        // along.
        members["timestamp"] = now;
        report[id] = sorted_object(std::move(members));
    }
    // Channels are added last, keyed by their own id, and would replace a record already stored
    // under it.
    for (const ChannelFigures& c : figures.channels) {
        report[c.id] = sorted_object({{"type", "data-channel"},
                                      {"id", c.id},
                                      {"timestamp", now},
                                      {"bytesReceived", c.bytes_received},
                                      {"bytesSent", c.bytes_sent},
                                      {"dataChannelIdentifier", c.identifier},
                                      {"label", c.label},
                                      {"messagesReceived", c.messages_received},
                                      {"messagesSent", c.messages_sent},
                                      {"protocol", c.protocol},
                                      {"state", c.state}});
    }
    // The outer object is sorted too, so records appear by id and not by source.
    return sorted_object(std::move(report));
}

} // namespace vexil::rtc::gst
