// The messages the application sends to the web process that shows a page, and what each carries.
// Both the application and the page extension (web_process/) include this; they are built
// together, so the two always agree. Bytes travel as one sealed memory file in the message's
// descriptor list: the web process reads them straight into an ArrayBuffer for the page, so they
// are never encoded as text nor read in small pieces on the way.
#pragma once

namespace vexil::page_messages {

// A JSON channel message: (channel number, JSON text) as "(us)".
inline constexpr const char* kChannelJson = "channel-json";
// A binary channel message: (channel number) as "(u)", the bytes in the file.
inline constexpr const char* kChannelBytes = "channel-bytes";
// The raw answer of a call: (the page's call number) as "(t)", the bytes in the file.
inline constexpr const char* kAnswerBytes = "answer-bytes";

} // namespace vexil::page_messages
