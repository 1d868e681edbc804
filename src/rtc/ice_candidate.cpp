/*
 * Reads a candidate in two separate stages that share no state. read_candidate_init turns the
 * page's JSON into a CandidateInit and checks only the types and presence of members, not the
 * candidate text. parse_ice_candidate then checks that text field by field and fills an
 * IceCandidate, whose attribute() writes it out again. Between the two, candidate_value has to
 * drop the prefix, because the colon in it would fail the foundation check. Each reader stops at
 * the first problem and returns its text as the error.
 */
#include "rtc/ice_candidate.hpp"

#include <arpa/inet.h>

#include <cctype>
#include <limits>
#include <sstream>
#include <string_view>

namespace vexil::rtc {

namespace {

constexpr std::string_view kPrefix = "candidate:";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_alnum(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// token of RFC 4566: visible characters but a few separators.
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f) return false;
        if (std::string_view("\"(),/:;<=>?@[\\]{}").find(c) != std::string_view::npos) return false;
    }
    return true;
}

// A decimal of at most max_digits digits, no greater than max.
std::optional<std::uint64_t> decimal(std::string_view s, std::size_t max_digits,
                                     std::uint64_t max) {
    // Bounding the length first keeps the sum from overflowing: the longest input a caller here
    // allows is 10 digits, far below the 64-bit limit. Leading zeros count towards the length, so
    // "001" passes with three digits and "0001" does not.
    if (s.empty() || s.size() > max_digits) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > max) return std::nullopt;
    return v;
}

// IPv4, IPv6 or a fully qualified domain name (the form mDNS host candidates take).
bool is_address(std::string_view s) {
    if (s.empty() || s.size() > 255) return false;
    // inet_pton needs a terminated string, which a view does not promise.
    const std::string text(s);
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1)
        return true;
    if (s.find(':') != std::string_view::npos) return false;
    std::size_t label = 0;
    // Runs one step past the end so that the last label is closed like the others. An empty label
    // is refused except at the very end: "a..b" fails, while "a.b." passes as a name with its root
    // dot.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '.') {
            if (label == 0 && i != s.size()) return false;
            label = 0;
            continue;
        }
        if (!is_alnum(s[i]) && s[i] != '-' && s[i] != '_') return false;
        if (++label > 63) return false;
    }
    // All digits and dots is a malformed IPv4 address, not a name.
    return s.find_first_not_of("0123456789.") != std::string_view::npos;
}

// Splits at every single space, so "a  b" with two spaces gives "a", "" and "b", and the empty
// field then fails its own check in the parser. One trailing space adds no field. The views point
// into the argument, which must outlive them.
std::vector<std::string_view> split_spaces(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto next = s.find(' ', i);
        const auto end = next == std::string_view::npos ? s.size() : next;
        out.push_back(s.substr(i, end - i));
        if (next == std::string_view::npos) break;
        i = next + 1;
    }
    return out;
}

Error bad(const char* what) {
    return error(std::string("invalid candidate: ") + what);
}

Status read_optional_text(const Json& v, std::optional<std::string>& out) {
    if (v.is_null()) return {};
    if (!v.is_string()) return error(invalid_type_text(v, "a string"));
    out = v.get<std::string>();
    return {};
}

Status read_index(const Json& v, std::optional<std::uint16_t>& out) {
    if (v.is_null()) return {};
    auto n = json_unsigned(v, std::numeric_limits<std::uint16_t>::max(), "u16");
    if (!n) return fail(n);
    out = static_cast<std::uint16_t>(*n);
    return {};
}

// The index is both the position in the array form and the position in kMembers, so the cases and
// that table must keep the same order. Only the candidate refuses null; the other three take it as
// absent.
Status read_member(std::size_t index, const Json& v, CandidateInit& out) {
    switch (index) {
    case 0:
        if (!v.is_string()) return error(invalid_type_text(v, "a string"));
        out.candidate = v.get<std::string>();
        return {};
    case 1: return read_optional_text(v, out.sdp_mid);
    case 2: return read_index(v, out.sdp_mline_index);
    default: return read_optional_text(v, out.username_fragment);
    }
}

constexpr std::string_view kMembers[] = {"candidate", "sdpMid", "sdpMLineIndex",
                                         "usernameFragment"};

} // namespace

// The array form must have all four elements, with null for those not given. The object form may
// leave out everything but the candidate, and members with other names are ignored. Members are
// checked in the order of kMembers, so with several faults the one reported does not depend on the
// order in the page's object.
Result<CandidateInit> read_candidate_init(const Json& value) {
    CandidateInit out;
    if (value.is_array()) {
        if (value.size() != 4)
            return error("invalid length " + std::to_string(value.size()) +
                         ", expected struct RTCIceCandidateInit with 4 elements");
        for (std::size_t i = 0; i < 4; ++i)
            if (auto s = read_member(i, value[i], out); !s) return fail(s);
        return out;
    }
    if (!value.is_object()) return error(invalid_type_text(value, "struct RTCIceCandidateInit"));
    for (std::size_t i = 0; i < 4; ++i) {
        if (count_members(value, kMembers[i]) > 1)
            return error("duplicate field `" + std::string(kMembers[i]) + "`");
        const Json* v = json_member(value, kMembers[i]);
        if (v == nullptr) {
            if (i == 0) return error("missing field `candidate`");
            continue;
        }
        if (auto s = read_member(i, *v, out); !s) return fail(s);
    }
    return out;
}

// The match is case-sensitive and one prefix at most is dropped; other text comes back unchanged.
std::string_view candidate_value(std::string_view text) {
    if (text.size() >= kPrefix.size() && text.substr(0, kPrefix.size()) == kPrefix)
        return text.substr(kPrefix.size());
    return text;
}

Result<IceCandidate> parse_ice_candidate(std::string_view text) {
    const auto f = split_spaces(text);
    // The eight are foundation, component, transport, priority, address, port, the literal "typ"
    // and the type. The check lets f[0] to f[7] be read below without further tests.
    if (f.size() < 8) return bad("too few fields");
    IceCandidate c;
    if (f[0].size() > 32 || f[0].empty()) return bad("bad foundation");
    for (char ch : f[0])
        if (!is_alnum(ch) && ch != '+' && ch != '/') return bad("bad foundation");
    c.foundation = std::string(f[0]);
    // Components run from 1 to 256; zero parses as a decimal and so needs its own test. The port
    // below has no such test, and 0 is accepted there.
    auto component = decimal(f[1], 3, 256);
    if (!component || *component == 0) return bad("bad component id");
    c.component = static_cast<unsigned>(*component);
    if (!is_token(f[2])) return bad("bad transport");
    c.transport = std::string(f[2]);
    auto priority = decimal(f[3], 10, 0xffffffffULL);
    if (!priority) return bad("bad priority");
    c.priority = static_cast<std::uint32_t>(*priority);
    if (!is_address(f[4])) return bad("bad address");
    c.address = std::string(f[4]);
    auto port = decimal(f[5], 5, 65535);
    if (!port) return bad("bad port");
    c.port = static_cast<unsigned>(*port);
    if (f[6] != "typ") return bad("expected typ");
    if (!is_token(f[7])) return bad("bad candidate type");
    c.type = std::string(f[7]);
    // From here `i` is the next unread field. raddr and rport are each optional but recognised
    // only in this order: in "rport 9 raddr x" the port is taken, and raddr then ends up among the
    // extensions.
    std::size_t i = 8;
    if (i < f.size() && f[i] == "raddr") {
        if (i + 1 >= f.size() || !is_address(f[i + 1])) return bad("bad raddr");
        c.related_address = std::string(f[i + 1]);
        i += 2;
    }
    if (i < f.size() && f[i] == "rport") {
        auto rport = i + 1 < f.size() ? decimal(f[i + 1], 5, 65535) : std::nullopt;
        if (!rport) return bad("bad rport");
        c.related_port = static_cast<unsigned>(*rport);
        i += 2;
    }
    // The rest must be name and value pairs. After the eight fields, "generation 0 ufrag" makes
    // eleven: the pair at 8 is stored, and the name at 10 fails because there is no field 11.
    for (; i < f.size(); i += 2) {
        if (!is_token(f[i])) return bad("bad extension name");
        if (i + 1 >= f.size() || f[i + 1].empty()) return bad("extension without value");
        // attribute() writes values back as they are, so a line break let through here would end
        // the attribute's line in a description.
        for (char ch : f[i + 1])
            if (ch == '\0' || ch == '\r' || ch == '\n') return bad("bad extension value");
        c.extensions.emplace_back(f[i], f[i + 1]);
    }
    return c;
}

// Writes the fields in the order the parser reads them, so a parsed candidate reads back the same
// once the prefix is dropped. Numbers lose their leading zeros.
std::string IceCandidate::attribute() const {
    std::ostringstream out;
    out << kPrefix << foundation << ' ' << component << ' ' << transport << ' ' << priority << ' '
        << address << ' ' << port << " typ " << type;
    if (related_address) out << " raddr " << *related_address;
    if (related_port) out << " rport " << *related_port;
    for (const auto& [name, value] : extensions)
        out << ' ' << name << ' ' << value;
    return out.str();
}

} // namespace vexil::rtc
