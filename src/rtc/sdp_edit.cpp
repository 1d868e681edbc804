#include "rtc/sdp_edit.hpp"

#include <optional>
#include <string_view>

#include "base/random.hpp"
#include "rtc/description.hpp"

namespace vexil::rtc {

namespace {

// Calls edit(line) for each line without its end and joins the results with the original ends.
template <class Edit> std::string map_lines(const std::string& sdp, Edit edit) {
    std::string out;
    out.reserve(sdp.size() + 16);
    std::size_t start = 0;
    while (start < sdp.size()) {
        std::size_t end = sdp.find('\n', start);
        const std::size_t next = end == std::string::npos ? sdp.size() : end + 1;
        std::size_t text_end = end == std::string::npos ? sdp.size() : end;
        if (text_end > start && sdp[text_end - 1] == '\r') --text_end;
        out += edit(std::string_view(sdp).substr(start, text_end - start));
        out.append(sdp, text_end, next - text_end);
        start = next;
    }
    return out;
}

constexpr std::string_view kUfrag = "a=ice-ufrag:";
constexpr std::string_view kPwd = "a=ice-pwd:";

// The direction of an "a=<direction>" line; none for any other line.
std::optional<Direction> direction_attribute(std::string_view line) {
    if (!line.starts_with("a=")) return std::nullopt;
    return direction_named(line.substr(2));
}

// "m=<media> <port> ...": a port of 0 rejects the section, unless "a=bundle-only" says that it
// only shares another section's transport.
bool zero_port(std::string_view m_line) {
    const std::size_t space = m_line.find(' ');
    return space != std::string_view::npos && m_line.substr(space + 1, 2) == "0 ";
}

} // namespace

Direction negotiated_direction(const std::string& answer, bool remote, const std::string& mid) {
    const std::string wanted = "a=mid:" + mid;
    Direction session = Direction::sendrecv;
    // The media section being read: whether it is the wanted one, rejected, and its direction.
    bool in_media = false, found = false, port_zero = false, bundle_only = false, done = false;
    std::optional<Direction> own;
    map_lines(answer, [&](std::string_view line) {
        if (done) return std::string();
        if (line.substr(0, 2) == "m=") {
            // The wanted section ends where the next one begins.
            done = found;
            if (done) return std::string();
            in_media = true;
            port_zero = zero_port(line);
            bundle_only = false;
            own.reset();
        } else if (auto d = direction_attribute(line)) {
            if (in_media)
                own = *d;
            else
                session = *d;
        } else if (in_media && line == wanted) {
            found = true;
        } else if (in_media && line == "a=bundle-only") {
            bundle_only = true;
        }
        return std::string();
    });
    if (!found) return Direction::unspecified;
    const Direction d = port_zero && !bundle_only ? Direction::inactive : own.value_or(session);
    if (!remote) return d;
    if (d == Direction::sendonly) return Direction::recvonly;
    if (d == Direction::recvonly) return Direction::sendonly;
    return d;
}

std::string ice_ufrag(const std::string& sdp) {
    std::string found;
    map_lines(sdp, [&](std::string_view line) {
        if (found.empty() && line.substr(0, kUfrag.size()) == kUfrag)
            found = std::string(line.substr(kUfrag.size()));
        return std::string();
    });
    return found;
}

std::string new_ice_credential(std::size_t n) {
    static constexpr std::string_view kChars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out(n, 'a');
    for (char& c : out) {
        unsigned char b = 0;
        // 248 is the largest multiple of 62 below 256: no letter is likelier than another.
        do
            random_bytes(&b, 1);
        while (b >= 248);
        c = kChars[b % kChars.size()];
    }
    return out;
}

std::string with_ice_credentials(const std::string& sdp, const std::string& ufrag,
                                 const std::string& pwd) {
    return map_lines(sdp, [&](std::string_view line) {
        if (line.substr(0, kUfrag.size()) == kUfrag) return std::string(kUfrag) + ufrag;
        if (line.substr(0, kPwd.size()) == kPwd) return std::string(kPwd) + pwd;
        return std::string(line);
    });
}

std::string with_passive_setup(const std::string& sdp) {
    return map_lines(sdp, [](std::string_view line) {
        return std::string(line == "a=setup:active" ? "a=setup:passive" : line);
    });
}

} // namespace vexil::rtc
