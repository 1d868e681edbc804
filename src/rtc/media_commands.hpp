// The rtc_ commands of media: local tracks (rtc_add_transceiver), encoded samples
// (rtc_write_sample, a raw-body command), the frames channel of received frames
// (rtc_media_channel) and keyframe requests to a remote sender (rtc_request_keyframe).
// Registration happens once at start-up; the commands run as tasks on the async runtime.
#pragma once

#include "base/command_table.hpp"

namespace vexil::rtc {

void register_media_commands(CommandTable& table);

} // namespace vexil::rtc
