// Line edits of SDP text that the bridge makes to what the stack writes. Pure functions;
// thread-safe.
#pragma once

#include <string>

namespace vexil::rtc {

// Every "a=setup:active" line, in every media section, becomes "a=setup:passive".
std::string with_passive_setup(const std::string& sdp);

} // namespace vexil::rtc
