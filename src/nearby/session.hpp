// The running discovery: at most one per process, kept in a mutex-guarded slot with its own
// full service name, its number and its daemon. nearby_start replaces it, nearby_stop ends it
// and forgets the peers. Thread-safe: the slot's lock is held only to take or store its
// content, never together with the peer table's lock, and never while the network is used.
#pragma once

#include <string_view>

namespace vexil::nearby {

// Checks home and key, ends any running discovery, starts advertising and browsing with a
// listener thread; true on success. Every failure answers false, with no text; bad
// identifiers leave a running discovery untouched.
bool nearby_start(std::string_view name, std::string_view home, std::string_view key);

// Ends the running discovery, if any: its listener can store nothing more, its record is
// withdrawn and its daemon shut down. Does not wait on the network.
void nearby_session_stop();

// nearby_session_stop, then the peer table is dropped.
void nearby_stop();

} // namespace vexil::nearby
