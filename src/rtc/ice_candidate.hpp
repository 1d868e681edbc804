// Remote ICE candidates: the page's candidate record (the W3C RTCIceCandidateInit members) and
// the candidate attribute of RFC 8839, checked here in full because the stack takes a text it
// cannot read as the end of candidates without a word. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace vexil::rtc {

struct CandidateInit {
    std::string candidate;
    std::optional<std::string> sdp_mid;
    std::optional<std::uint16_t> sdp_mline_index;
    std::optional<std::string> username_fragment;
};

// Reads the record from an object or a four-element array; the error is the reader's text.
Result<CandidateInit> read_candidate_init(const Json& value);

struct IceCandidate {
    std::string foundation;
    unsigned component = 0;
    std::string transport;
    std::uint32_t priority = 0;
    std::string address;
    unsigned port = 0;
    std::string type;
    std::optional<std::string> related_address;
    std::optional<unsigned> related_port;
    std::vector<std::pair<std::string, std::string>> extensions;

    // The attribute value as the stack is given it: "candidate:" and the fields, in order.
    std::string attribute() const;
};

// Parses the attribute value that follows "candidate:" (RFC 8839, section 5.1).
Result<IceCandidate> parse_ice_candidate(std::string_view text);

// The candidate text of a record with a leading "candidate:" dropped, as the add-candidate
// step reads it: "candidate:" alone leaves the empty text, the end of candidates.
std::string_view candidate_value(std::string_view text);

} // namespace vexil::rtc
