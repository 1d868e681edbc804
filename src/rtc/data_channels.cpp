/*
 * Admits channels the remote peer opens and turns a channel's signals into events for the page.
 * Admission enters the channel in the map, queues its announcement and only then sets its
 * handlers. The page thus learns an id before any event that carries it.
 */
#include "rtc/data_channels.hpp"

#include "rtc/events.hpp"

namespace vexil::rtc {

void rtc_on_remote_channel(ChannelMap& map, const std::shared_ptr<ChannelMap>& map_handle,
                           const std::shared_ptr<DataChannel>& channel,
                           const std::shared_ptr<EventQueue>& events, std::uint32_t id) {
    bool accepted = false;
    {
        std::lock_guard lock(map.mutex);
        std::size_t remote = 0;
        // Counted under the same lock as the insert, so two arrivals cannot both take the last
        // place.
        for (const auto& [key, value] : map.channels)
            if (key >= kFirstRemoteChannel) ++remote;
        if (remote < kMaxRemoteChannels) {
            map.channels[id] = channel;
            accepted = true;
        }
    }
    if (!accepted) {
        channel->close();
        return;
    }
    events->send(datachannel_event(id, channel->label(), channel->ordered()));
    rtc_wire_data_channel(channel, events, map_handle, id);
}

void rtc_wire_data_channel(const std::shared_ptr<DataChannel>& channel,
                           const std::shared_ptr<EventQueue>& events, std::weak_ptr<ChannelMap> map,
                           std::uint32_t id) {
    DataChannelHandlers h;
    h.on_open = [events, id] { events->send(channel_event("open", id)); };
    h.on_close = [events, map, id] {
        events->send(channel_event("close", id));
        // Dropping the entry gives a remote channel's place back, so a later one can be accepted.
        if (auto m = map.lock()) m->remove(id);
    };
    h.on_message = [events, id](std::string_view payload, bool text) {
        events->send(message_event(id, payload, text));
    };
    h.on_buffered_low = [events, weak = std::weak_ptr<DataChannel>(channel), id] {
        auto ch = weak.lock();
        events->send(bufferedlow_event(id, ch ? ch->buffered_amount() : 0));
    };
    channel->set_handlers(std::move(h));
}

} // namespace vexil::rtc
