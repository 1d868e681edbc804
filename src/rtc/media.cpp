/*
 * Keeps a connection's media records and carries received media to the page. The callback from
 * track_handler queues a job for each announced track; the job records the SSRC, sends the event
 * and starts a read that rebuilds frames from RTP packets and sends them on the frames channel.
 * For sending, a slot goes from reserve to publish or give_back, and find serves the sample
 * writes. Slots, SSRCs and the frames channel each have their own mutex, and no function here
 * holds two at once.
 */
#include "rtc/media.hpp"

#include "rtc/description.hpp"
#include "rtc/events.hpp"
#include "rtc/sample_builder.hpp"

#include <algorithm>
#include <cctype>

namespace vexil::rtc {

void ConnectionMedia::set_frames(std::shared_ptr<Channel> channel) {
    std::shared_ptr<Channel> replaced;
    std::lock_guard lock(frames_mutex);
    // The replaced handle is released after the lock, by the declaration order above.
    replaced = std::exchange(frames, std::move(channel));
}

std::shared_ptr<Channel> ConnectionMedia::frames_channel() {
    std::lock_guard lock(frames_mutex);
    return frames;
}

void ConnectionMedia::set_remote_ssrc(const std::string& mid, std::uint32_t ssrc) {
    std::lock_guard lock(mids_mutex);
    remote_mids[mid] = ssrc;
}

std::optional<std::uint32_t> ConnectionMedia::remote_ssrc(const std::string& mid) {
    std::lock_guard lock(mids_mutex);
    auto it = remote_mids.find(mid);
    if (it == remote_mids.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint32_t> LocalTracks::reserve() {
    std::lock_guard lock(mutex_);
    if (taken_ >= kMaxLocalTracks) return std::nullopt;
    return taken_++;
}

void LocalTracks::publish(std::uint32_t slot, std::shared_ptr<LocalTrack> track) {
    std::lock_guard lock(mutex_);
    slots_[slot] = std::move(track);
}

// Only the newest slot can go back. With slots 0 to 2 taken, giving back 2 lets the next add get 2
// again; giving back 1 changes nothing, and find(1) keeps returning null. The slot must be
// unpublished, since its entry is not cleared here.
void LocalTracks::give_back(std::uint32_t slot) {
    std::lock_guard lock(mutex_);
    if (slot + 1 == taken_) --taken_;
}

std::shared_ptr<LocalTrack> LocalTracks::find(std::uint32_t slot) {
    std::lock_guard lock(mutex_);
    return slot < taken_ ? slots_[slot] : nullptr;
}

std::shared_ptr<LocalTrack> ConnectionMedia::local_track(std::uint32_t slot) {
    return local.find(slot);
}

Direction rtc_parse_direction(std::string_view text) {
    return direction_named(text).value_or(Direction::sendrecv);
}

std::optional<std::uint32_t> parse_rtc_id(std::string_view value) {
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t id = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + std::uint64_t(c - '0');
        // Tested after each digit, so id fits 32 bits before the next multiplication and cannot
        // overflow 64, however long the text. 4294967295 passes; 4294967296 fails on its last
        // digit.
        if (id > UINT32_MAX) return std::nullopt;
    }
    return std::uint32_t(id);
}

namespace {

// How many packets past a missing one end the wait for it, per codec.
constexpr std::uint16_t kVp8MaxLate = 128;
constexpr std::uint16_t kOpusMaxLate = 16;

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Rebuilds the track's frames from its RTP packets and sends each on the frames channel, until
// a send fails or the track ends. Only VP8 and Opus are read.
void remote_track_reader(std::string mid, const std::shared_ptr<RemoteTrack>& track,
                         std::shared_ptr<Channel> frames) {
    const std::string mime = lower(track->mime_type());
    std::shared_ptr<SampleBuilder> builder;
    if (mime == "video/vp8") builder = std::make_shared<SampleBuilder>(Codec::vp8, kVp8MaxLate);
    if (mime == "audio/opus") builder = std::make_shared<SampleBuilder>(Codec::opus, kOpusMaxLate);
    if (!builder) return;
    track->read([mid = std::move(mid), frames = std::move(frames),
                 builder](std::span<const std::uint8_t> packet) {
        builder->push(packet);
        // One packet may complete several frames or none, so this drains the builder before taking
        // the next packet.
        while (auto frame = builder->pop())
            if (!frames->send_bytes(rtc_media_frame(mid, *frame)).ok()) return false;
        return true;
    });
}

// Announces one remote track, on the connection's event queue.
void rtc_on_track(ConnectionMedia& media, const std::shared_ptr<RemoteTrack>& track,
                  const std::weak_ptr<PeerConnection>& weak_peer, EventQueue& events) {
    // Taken once per track: a later set_frames does not redirect a track already being read. With
    // no channel registered the track gets no SSRC record, no event and no read.
    auto frames = media.frames_channel();
    if (!frames) return;
    const std::string mid = track->mid().value_or("");
    // Recorded before the event goes out, so that a keyframe request answering the event finds the
    // SSRC. Tracks without a mid share the empty key, where the last one wins.
    media.set_remote_ssrc(mid, track->ssrc());
    auto peer = weak_peer.lock();
    Json event = Json::object();
    event["kind"] = "track";
    event["mid"] = mid;
    event["trackKind"] = kind_text(track->kind());
    event["transceivers"] = peer ? transceivers_json(peer->transceivers()) : Json(nullptr);
    peer.reset();
    (void)events.channel()->send_json(event);
    remote_track_reader(mid, track, std::move(frames));
}

} // namespace

Result<SampleHead> read_sample_head(std::span<const std::uint8_t> body) {
    if (body.size() < 8 || body.size() > 8 + kMaxSampleBytes) return error("bad sample");
    return SampleHead{le32(body, 0), std::min(le32(body, 4), kMaxSampleDurationUs)};
}

// The product needs 64 bits: one second at 90000 Hz is 90,000,000,000 before the division. 20000
// us at 48000 Hz gives 960 ticks; 33333 us at 90000 Hz gives 2999.97, cut to 2999.
std::uint32_t rtp_ticks(std::uint32_t duration_us, std::uint32_t clock_rate) {
    return std::uint32_t(std::uint64_t(duration_us) * clock_rate / 1000000);
}

Bytes rtc_media_frame(std::string_view mid, std::span<const std::uint8_t> sample) {
    const std::size_t length = std::min<std::size_t>(mid.size(), 255);
    Bytes out;
    out.reserve(1 + length + sample.size());
    out.push_back(std::uint8_t(length));
    out.insert(out.end(), mid.begin(), mid.begin() + std::ptrdiff_t(length));
    out.insert(out.end(), sample.begin(), sample.end());
    return out;
}

Json keyframe_event(std::uint32_t slot) {
    Json out = Json::object();
    out["kind"] = "keyframe";
    out["slot"] = slot;
    return out;
}

std::function<void(std::shared_ptr<RemoteTrack>)>
track_handler(std::shared_ptr<EventQueue> queue,
              std::shared_ptr<std::weak_ptr<PeerConnection>> peer,
              std::shared_ptr<ConnectionMedia> media) {
    return [queue, peer, media](std::shared_ptr<RemoteTrack> track) {
        // The stack's thread only queues the job. The weak pointer is read when the job runs, so
        // waiting jobs do not keep the connection alive; if it has gone, the event carries null
        // transceivers.
        queue->send_later([queue, peer, media, track = std::move(track)]() -> std::optional<Json> {
            rtc_on_track(*media, track, *peer, *queue);
            return std::nullopt;
        });
    };
}

} // namespace vexil::rtc
