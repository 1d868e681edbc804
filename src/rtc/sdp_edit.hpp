// Line edits of SDP text that the bridge makes to what the stack writes. Pure functions;
// thread-safe.
#pragma once

#include <string>

#include "rtc/peer_connection.hpp"

namespace vexil::rtc {

// Every "a=setup:active" line, in every media section, becomes "a=setup:passive".
std::string with_passive_setup(const std::string& sdp);

// The value of the first "a=ice-ufrag:" line, or empty when there is none.
std::string ice_ufrag(const std::string& sdp);

// A fresh ICE credential of n characters from the ice-char set (letters and digits).
std::string new_ice_credential(std::size_t n);

// Every "a=ice-ufrag:" and "a=ice-pwd:" line carries the given values instead.
std::string with_ice_credentials(const std::string& sdp, const std::string& ufrag,
                                 const std::string& pwd);

// The direction last negotiated for the media section tagged "a=mid:<mid>", read off the answer
// of that negotiation: as the answer states it when it was this side's, seen from this side
// (send only and receive only swapped) when it was the peer's. A rejected section (port 0) is
// inactive; one that states no direction takes the session's, else sendrecv. Unspecified when
// no section carries the mid.
Direction negotiated_direction(const std::string& answer, bool remote, const std::string& mid);

} // namespace vexil::rtc
