// The listener of one discovery: a plain thread that reads the discovery's browse stream and
// keeps the peer table up to date until the stream ends. Nobody joins it; it holds only its
// own shared handle to the stream, so it may outlive the discovery by a few events, and the
// discovery number keeps it from storing anything after its discovery ended.
#pragma once

#include "nearby/browse_stream.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexil::nearby {

// The value of the first TXT property whose key equals key exactly; "" for a property without
// a value or whose value is not UTF-8; none when there is no such property. Thread-safe.
std::optional<std::string> txt_property_string(const std::vector<TxtProperty>& txt,
                                               std::string_view key);

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch. Thread-safe.
std::uint64_t wall_clock_millis();

// Applies the stream's events to the peer table until the stream ends or the search stops.
// Resolutions of own_full_name are ignored. Runs on the listener thread (or a test's).
void nearby_listener_loop(BrowseStream& stream, const std::string& own_full_name,
                          std::uint64_t discovery);

// Starts the listener thread, detached. Called by nearby_start; throws std::system_error when
// no thread can be started.
void spawn_nearby_listener(std::shared_ptr<BrowseStream> stream, std::string own_full_name,
                           std::uint64_t discovery);

} // namespace vexil::nearby
