/*
 * Turns the page's description record into the stack's form, and the stack's descriptions,
 * transceivers and states back into JSON and text. Input passes through two steps:
 * `read_description` checks the shape of the JSON, then `to_session_description` maps the type
 * and, except for a rollback, runs `check_sdp` over the text. The first failure ends a step and
 * becomes its result. On the way out, switches give each enumerator its text, with "Unspecified"
 * as the fallback.
 */
#include "rtc/description.hpp"

#include <cctype>
#include <sstream>
#include <string_view>

namespace vexil::rtc {

namespace {

Status read_text(const Json& v, std::string& out) {
    if (!v.is_string()) return error(invalid_type_text(v, "a string"));
    out = v.get<std::string>();
    return {};
}

Error sdp_error(std::size_t line, const std::string& what) {
    return error("SDP parse error: line " + std::to_string(line) + ": " + what);
}

// Splits at every single space, so neighbouring or trailing spaces give empty fields: "a  b" gives
// "a", "", "b", and an empty value gives one empty field. The views point into the caller's text
// and must not outlive it.
std::vector<std::string_view> fields(std::string_view value) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    // `<=` lets a trailing space yield its last, empty field; after the final field `i` is size +
    // 1 and the loop ends.
    while (i <= value.size()) {
        auto next = value.find(' ', i);
        if (next == std::string_view::npos) next = value.size();
        out.push_back(value.substr(i, next - i));
        i = next + 1;
    }
    return out;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// "port" or "port/count" of an m= line.
bool media_port(std::string_view s) {
    // A plain port is judged by its number of digits, not its value. With a slash both halves need
    // digits, so "5000/2" passes and "5000/" does not.
    const auto slash = s.find('/');
    if (slash == std::string_view::npos) return all_digits(s) && s.size() <= 5;
    return all_digits(s.substr(0, slash)) && all_digits(s.substr(slash + 1));
}

} // namespace

Result<DescriptionArg> read_description(const Json& value) {
    DescriptionArg out;
    if (value.is_array()) {
        if (value.empty() || value.size() > 2)
            return error("invalid length " + std::to_string(value.size()) +
                         ", expected struct Description with 2 elements");
        // The array form goes by position, type first; with one element `sdp` stays empty.
        if (auto s = read_text(value[0], out.type); !s) return fail(s);
        if (value.size() == 2)
            if (auto s = read_text(value[1], out.sdp); !s) return fail(s);
        return out;
    }
    if (!value.is_object()) return error(invalid_type_text(value, "struct Description"));
    for (const char* key : {"type", "sdp"}) {
        // Counted before the lookup, so a repeated key is an error instead of one of its values
        // being picked.
        if (count_members(value, key) > 1)
            return error(std::string("duplicate field `") + key + "`");
        const Json* v = json_member(value, key);
        if (v == nullptr) {
            // Only `type` is required. {"type": "rollback"} is a full record, and for the other
            // types the empty `sdp` is refused later by `check_sdp`.
            if (key[0] == 't') return error("missing field `type`");
            continue;
        }
        if (auto s = read_text(*v, key[0] == 't' ? out.type : out.sdp); !s) return fail(s);
    }
    return out;
}

// Reads the text line by line and stops at the first fault, so the error carries the 1-based
// number of that line. The flags record which session lines have been seen and whether the first
// m= has been passed.
Status check_sdp(const std::string& sdp) {
    if (sdp.empty()) return error("SDP parse error: empty description");
    std::istringstream in(sdp);
    std::string line;
    std::size_t number = 0;
    bool in_media = false, has_origin = false, has_name = false, has_time = false;
    std::size_t sections = 0;
    while (std::getline(in, line)) {
        ++number;
        // `getline` cuts at the line feed only; dropping the carriage return lets both line
        // endings through.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            // One empty line is tolerated at the very end of the text, as when it closes with two
            // line breaks; anywhere else it is an error.
            if (in.peek() == std::char_traits<char>::eof()) break;
            return sdp_error(number, "empty line");
        }
        // The size test must come first, as it guards the reads of `line[0]` and `line[1]`. The
        // cast matters because `islower` is undefined for negative char values.
        if (line.size() < 2 || line[1] != '=' || !std::islower(static_cast<unsigned char>(line[0])))
            return sdp_error(number, "expected <type>=<value>");
        const char type = line[0];
        const std::string_view value = std::string_view(line).substr(2);
        if (number == 1) {
            if (line != "v=0") return sdp_error(number, "expected v=0");
            continue;
        }
        switch (type) {
        case 'v': return sdp_error(number, "v= out of place");
        case 'o':
            // Once `in_media` is set, o=, s= and t= are refused: they belong to the session part.
            // Only the number of fields is checked here, not their content.
            if (in_media || fields(value).size() != 6) return sdp_error(number, "bad o= line");
            has_origin = true;
            break;
        case 's':
            if (in_media || value.empty()) return sdp_error(number, "bad s= line");
            has_name = true;
            break;
        case 't': {
            const auto f = fields(value);
            // "t=0 0" passes; "t=0 " splits into "0" and an empty field, which `all_digits`
            // refuses.
            if (in_media || f.size() != 2 || !all_digits(f[0]) || !all_digits(f[1]))
                return sdp_error(number, "bad t= line");
            has_time = true;
            break;
        }
        case 'm': {
            const auto f = fields(value);
            // At least four fields: media, port, protocol and one or more formats, as in "m=audio
            // 9 UDP/TLS/RTP/SAVPF 111".
            if (f.size() < 4 || f[0].empty() || !media_port(f[1]) || f[2].empty())
                return sdp_error(number, "bad m= line");
            if (!has_origin || !has_name || !has_time)
                return sdp_error(number, "m= before o=, s= and t=");
            // The 128th section passes and the 129th ends the check at once, before the stack is
            // given any of the text.
            if (++sections > kMaxMediaSections) return sdp_error(number, "too many media sections");
            in_media = true;
            break;
        }
        case 'c': {
            const auto f = fields(value);
            if (f.size() != 3 || f[0] != "IN" || (f[1] != "IP4" && f[1] != "IP6") || f[2].empty())
                return sdp_error(number, "bad c= line");
            break;
        }
        // Other line types, such as a= and b=, need only the <type>=<value> shape and may stand in
        // either part.
        default: break;
        }
    }
    // Matters for a text without any m= line, since an m= already demands all three.
    if (!has_origin || !has_name || !has_time)
        return error("SDP parse error: missing o=, s= or t= line");
    return {};
}

Result<SessionDescription> to_session_description(const DescriptionArg& arg) {
    SessionDescription out;
    // Returns before the SDP check: a rollback carries no text, and whatever the page sent in
    // `sdp` is dropped.
    if (arg.type == "rollback") {
        out.type = SdpType::rollback;
        return out;
    }
    if (arg.type == "offer")
        out.type = SdpType::offer;
    else if (arg.type == "answer")
        out.type = SdpType::answer;
    else if (arg.type == "pranswer")
        out.type = SdpType::pranswer;
    else
        return error("unknown description type " + arg.type);
    // Runs after the type is settled, so an unknown type is reported even when the SDP is bad too.
    if (auto s = check_sdp(arg.sdp); !s) return fail(s);
    out.sdp = arg.sdp;
    return out;
}

const char* sdp_type_text(SdpType type) {
    switch (type) {
    case SdpType::offer: return "offer";
    case SdpType::pranswer: return "pranswer";
    case SdpType::answer: return "answer";
    case SdpType::rollback: return "rollback";
    }
    return "Unspecified";
}

const char* signaling_text(SignalingState state) {
    switch (state) {
    case SignalingState::stable: return "stable";
    case SignalingState::have_local_offer: return "have-local-offer";
    case SignalingState::have_remote_offer: return "have-remote-offer";
    case SignalingState::have_local_pranswer: return "have-local-pranswer";
    case SignalingState::have_remote_pranswer: return "have-remote-pranswer";
    case SignalingState::closed: return "closed";
    case SignalingState::unspecified: break;
    }
    return "Unspecified";
}

const char* ice_text(IceConnectionState state) {
    switch (state) {
    case IceConnectionState::new_: return "new";
    case IceConnectionState::checking: return "checking";
    case IceConnectionState::connected: return "connected";
    case IceConnectionState::completed: return "completed";
    case IceConnectionState::disconnected: return "disconnected";
    case IceConnectionState::failed: return "failed";
    case IceConnectionState::closed: return "closed";
    case IceConnectionState::unspecified: break;
    }
    return "Unspecified";
}

const char* connection_text(ConnectionState state) {
    switch (state) {
    case ConnectionState::new_: return "new";
    case ConnectionState::connecting: return "connecting";
    case ConnectionState::connected: return "connected";
    case ConnectionState::disconnected: return "disconnected";
    case ConnectionState::failed: return "failed";
    case ConnectionState::closed: return "closed";
    case ConnectionState::unspecified: break;
    }
    return "Unspecified";
}

const char* gathering_text(GatheringState state) {
    switch (state) {
    case GatheringState::new_: return "new";
    case GatheringState::gathering: return "gathering";
    case GatheringState::complete: return "complete";
    case GatheringState::closed: return "closed";
    case GatheringState::unspecified: break;
    }
    return "Unspecified";
}

const char* direction_text(Direction direction) {
    switch (direction) {
    case Direction::sendrecv: return "sendrecv";
    case Direction::sendonly: return "sendonly";
    case Direction::recvonly: return "recvonly";
    case Direction::inactive: return "inactive";
    case Direction::unspecified: break;
    }
    return "Unspecified";
}

// Compares with the output of `direction_text`, so reading and writing share one set of names.
// `unspecified` is left out of the list, which makes the text "Unspecified" name nothing.
std::optional<Direction> direction_named(std::string_view text) {
    for (Direction d :
         {Direction::sendrecv, Direction::sendonly, Direction::recvonly, Direction::inactive})
        if (text == direction_text(d)) return d;
    return std::nullopt;
}

const char* kind_text(MediaKind kind) {
    switch (kind) {
    case MediaKind::audio: return "audio";
    case MediaKind::video: return "video";
    case MediaKind::unspecified: break;
    }
    return "Unspecified";
}

Json description_json(const std::optional<SessionDescription>& description) {
    if (!description) return nullptr;
    Json out = Json::object();
    out["sdp"] = description->sdp;
    out["type"] = sdp_type_text(description->type);
    return out;
}

Json transceivers_json(const std::vector<TransceiverInfo>& transceivers) {
    Json out = Json::array();
    for (const TransceiverInfo& t : transceivers) {
        Json item = Json::object();
        // A direction the stack has not settled is written as the text "Unspecified", not as null;
        // only `mid` can be null.
        item["currentDirection"] = direction_text(t.current_direction);
        item["direction"] = direction_text(t.direction);
        item["kind"] = kind_text(t.kind);
        item["mid"] = t.mid ? Json(*t.mid) : Json(nullptr);
        out.push_back(std::move(item));
    }
    return out;
}

} // namespace vexil::rtc
