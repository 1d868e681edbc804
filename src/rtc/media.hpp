// A connection's media as the bridge keeps it: the local track slots that samples are written
// to, the SSRC of each remote track by mid for keyframe requests, and the frames channel that
// received frames go to; with the wire forms of the media commands (the sample body, the
// x-rtc-id header, the media frame) and the handlers that connect them to the stack. The
// records are thread-safe, each lock held for one step; the rest is pure or says so.
#pragma once

#include "base/channel.hpp"
#include "base/command_call.hpp"
#include "base/result.hpp"
#include "rtc/peer_connection.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexil::rtc {

class EventQueue;

inline constexpr std::size_t kMaxLocalTracks = 8;
inline constexpr std::size_t kMaxSampleBytes = 4194304;
inline constexpr std::uint32_t kMaxSampleDurationUs = 1000000;

// The connection's local tracks by slot. An add takes the next slot before the stack builds its
// track and publishes the track in it once built, so that adds get consecutive slots in their
// order while a sample write or a track lookup never waits on the stack. A failed add gives its
// slot back, to the next add, unless a later add has taken one meanwhile: then its slot stays
// empty, since slots are never reused. Thread-safe: each call holds the lock for one step.
class LocalTracks {
public:
    // The next slot; none when all eight are taken.
    std::optional<std::uint32_t> reserve();
    void publish(std::uint32_t slot, std::shared_ptr<LocalTrack> track);
    void give_back(std::uint32_t slot);
    // The track of the slot; none while it is being added, or when there is no such slot.
    std::shared_ptr<LocalTrack> find(std::uint32_t slot);

private:
    std::mutex mutex_;
    std::array<std::shared_ptr<LocalTrack>, kMaxLocalTracks> slots_;
    std::uint32_t taken_ = 0;
};

// The connection's media records; rtc_create makes them empty.
struct ConnectionMedia {
    LocalTracks local;

    std::mutex mids_mutex;
    std::unordered_map<std::string, std::uint32_t> remote_mids; // mid to the SSRC last announced

    std::mutex frames_mutex;
    std::shared_ptr<Channel> frames; // none until rtc_media_channel

    void set_frames(std::shared_ptr<Channel> channel);
    std::shared_ptr<Channel> frames_channel();
    void set_remote_ssrc(const std::string& mid, std::uint32_t ssrc);
    std::optional<std::uint32_t> remote_ssrc(const std::string& mid);
    // The track of the slot, or none when there is no such slot.
    std::shared_ptr<LocalTrack> local_track(std::uint32_t slot);
};

// Exact, case-sensitive: "sendonly", "recvonly", "inactive"; any other text is sendrecv.
Direction rtc_parse_direction(std::string_view text);

// The connection id of an x-rtc-id value: an optional "+" and 1 or more decimal digits, at most
// 2^32 - 1; none for anything else.
std::optional<std::uint32_t> parse_rtc_id(std::string_view value);

// The 8-byte head of a sample body: slot and duration, both little-endian.
struct SampleHead {
    std::uint32_t slot = 0;
    std::uint32_t duration_us = 0; // limited to one second
};

// The head of a body of 8 to 8 + 4 MiB bytes, or "bad sample".
Result<SampleHead> read_sample_head(std::span<const std::uint8_t> body);

// The RTP clock ticks that a sample of this duration advances the timestamp by, cut to a whole
// number.
std::uint32_t rtp_ticks(std::uint32_t duration_us, std::uint32_t clock_rate);

// One frames-channel message: the mid's length byte (255 when longer), at most 255 bytes of the
// mid, then the sample.
Bytes rtc_media_frame(std::string_view mid, std::span<const std::uint8_t> sample);

// The {"kind": "keyframe", "slot"} event of a local track whose sender was asked for one.
Json keyframe_event(std::uint32_t slot);

// Sends a "track" event for each remote track announced while a frames channel is registered,
// records its SSRC under its mid and sends its frames on that channel. Called on the stack's
// thread; the work runs on the connection's event queue.
std::function<void(std::shared_ptr<RemoteTrack>)>
track_handler(std::shared_ptr<EventQueue> queue,
              std::shared_ptr<std::weak_ptr<PeerConnection>> peer,
              std::shared_ptr<ConnectionMedia> media);

} // namespace vexil::rtc
