/*
 * Implements the connection registry and each connection's channel map, handing out copies of
 * shared handles so that callers work on them after the lock is released. A creation reserves a
 * Place, builds its connection and fills the Place; dropping it unfilled returns the capacity.
 */
#include "rtc/native_rtc.hpp"

namespace vexil::rtc {

std::shared_ptr<DataChannel> ChannelMap::find(std::uint32_t id) {
    std::lock_guard lock(mutex);
    auto it = channels.find(id);
    return it == channels.end() ? nullptr : it->second;
}

void ChannelMap::insert(std::uint32_t id, std::shared_ptr<DataChannel> channel) {
    std::shared_ptr<DataChannel> replaced;
    std::lock_guard lock(mutex);
    // The replaced channel is released after the lock, by the declaration order above.
    replaced = std::exchange(channels[id], std::move(channel));
}

std::shared_ptr<DataChannel> ChannelMap::remove(std::uint32_t id) {
    std::lock_guard lock(mutex);
    auto it = channels.find(id);
    if (it == channels.end()) return nullptr;
    // Moved out before the erase, which would invalidate the iterator; the caller then drops the
    // handle outside the lock.
    auto out = std::move(it->second);
    channels.erase(it);
    return out;
}

NativeRtc::Place::~Place() {
    if (filled_) return;
    std::lock_guard lock(rtc_->mutex_);
    --rtc_->reserved_;
}

void NativeRtc::Place::fill(std::uint32_t id, RtcConnection connection) {
    std::lock_guard lock(rtc_->mutex_);
    // The reservation becomes an entry under one lock, so a concurrent reserve counts this
    // connection exactly once.
    --rtc_->reserved_;
    rtc_->connections_[id] = std::move(connection);
    filled_ = true;
}

std::unique_ptr<NativeRtc::Place> NativeRtc::reserve(std::size_t limit) {
    std::lock_guard lock(mutex_);
    // With a limit of 4, three registered and one reserved refuse the next creation.
    if (connections_.size() + reserved_ >= limit) return nullptr;
    ++reserved_;
    return std::make_unique<Place>(*this);
}

std::size_t NativeRtc::size() {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

std::optional<RtcConnection> NativeRtc::find(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (it == connections_.end()) return std::nullopt;
    return it->second;
}

std::optional<RtcConnection> NativeRtc::remove(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (it == connections_.end()) return std::nullopt;
    RtcConnection out = std::move(it->second);
    connections_.erase(it);
    return out;
}

Result<RtcConnection> rtc_lookup_connection(NativeRtc& rtc, std::uint32_t id) {
    auto found = rtc.find(id);
    // An id that was never registered and one already removed get the same answer.
    if (!found) return error("closed");
    return std::move(*found);
}

} // namespace vexil::rtc
