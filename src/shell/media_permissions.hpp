// Which pages may use the camera, the microphone and the list of media devices: only the
// application's own pages, served under the application origin in either of its two forms,
// "<scheme>://localhost" and "http://<scheme>.localhost". Thread-safe (pure).
#pragma once

#include <optional>
#include <string_view>

namespace vexil::shell {

// True when uri begins with one of the two origin forms of the custom scheme app_scheme and
// nothing or "/" follows. A missing URI is never trusted.
bool is_trusted_media_page(std::optional<std::string_view> uri, std::string_view app_scheme);

} // namespace vexil::shell
