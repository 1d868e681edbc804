// Session descriptions and transceiver lists as the page reads and writes them: the
// `Description` argument record, the SDP syntax check made before a description reaches the
// stack, the W3C texts of types, states and directions, and the JSON forms (keys in ascending
// byte order). Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "rtc/peer_connection.hpp"

namespace vexil::rtc {

struct DescriptionArg {
    std::string type;
    std::string sdp;
};

// Reads `Description` from an object or a one- or two-element array.
Result<DescriptionArg> read_description(const Json& value);

// The most media sections a description may have. webrtcbin's work on a description grows faster
// than its sections (a thousand took 12 s to apply, two thousand a minute and 430 MB); a call
// of this program has a few dozen at the most.
inline constexpr std::size_t kMaxMediaSections = 128;

// Checks SDP text against the line grammar of RFC 8866 (v= first; o=, s= and t= in the session
// part; well-formed m= and c= lines) and the bound on media sections. The error is the parse
// error text the page sees.
Status check_sdp(const std::string& sdp);

// The description of the page's record: "unknown description type …" or the parse error.
Result<SessionDescription> to_session_description(const DescriptionArg& arg);

const char* sdp_type_text(SdpType type);
const char* signaling_text(SignalingState state);
const char* ice_text(IceConnectionState state);
const char* connection_text(ConnectionState state);
const char* gathering_text(GatheringState state);
const char* direction_text(Direction direction);
// The direction a text names: exactly "sendrecv", "sendonly", "recvonly" or "inactive"
// (case-sensitive); none for any other text.
std::optional<Direction> direction_named(std::string_view text);
const char* kind_text(MediaKind kind);

// {"sdp", "type"} or null.
Json description_json(const std::optional<SessionDescription>& description);
Json transceivers_json(const std::vector<TransceiverInfo>& transceivers);

} // namespace vexil::rtc
