// Data channels of a connection: accepting the channels the remote peer opens (at most four at
// a time) and wiring a channel's open, close, message and buffered-amount-low signals to the
// connection's events. Thread-safe; called on the connection's event queue or a command's task.
#pragma once

#include <cstdint>
#include <memory>

#include "rtc/native_rtc.hpp"
#include "rtc/peer_connection.hpp"

namespace vexil::rtc {

class EventQueue;

inline constexpr std::size_t kMaxRemoteChannels = 4;

// Accepts a channel the remote peer opened under id, or closes it silently when the connection
// already holds four remote channels.
void rtc_on_remote_channel(ChannelMap& map, const std::shared_ptr<ChannelMap>& map_handle,
                           const std::shared_ptr<DataChannel>& channel,
                           const std::shared_ptr<EventQueue>& events, std::uint32_t id);

// Connects the four handlers. They hold the events strongly, the map and the channel weakly.
void rtc_wire_data_channel(const std::shared_ptr<DataChannel>& channel,
                           const std::shared_ptr<EventQueue>& events, std::weak_ptr<ChannelMap> map,
                           std::uint32_t id);

} // namespace vexil::rtc
