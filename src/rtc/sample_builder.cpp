#include "rtc/sample_builder.hpp"

#include <algorithm>

namespace vexil::rtc {

namespace {

// Packets held for one frame whose end has not come: a 4 MiB sample in 1200-byte packets fits.
// Beyond it the frame at the front is dropped, so that a stream that never marks an end cannot
// grow the window without bound.
constexpr std::size_t kMaxHeldPackets = 8192;

// Sequence numbers are compared on the circle of 2^16: half of it counts as ahead.
constexpr std::uint16_t kHalfCircle = 0x8000;
// A packet this far behind the place it would take is no late arrival but a stream whose
// numbering started again (RFC 3550's largest dropout), far past any lateness limit.
constexpr std::uint16_t kMaxBehind = 3000;

} // namespace

SampleBuilder::SampleBuilder(Codec codec, std::uint16_t max_late)
    : codec_(codec), max_late_(std::max<std::uint16_t>(max_late, 1)) {}

void SampleBuilder::push(std::span<const std::uint8_t> bytes) {
    const auto packet = parse_rtp(bytes);
    if (!packet) return;
    if (!started_ || packet->ssrc != ssrc_) {
        restart(*packet);
    } else {
        const std::uint16_t behind = std::uint16_t(next_ - packet->sequence);
        const std::uint16_t newest = std::uint16_t(next_ + window_.size() - 1);
        const std::uint16_t past_newest = std::uint16_t(packet->sequence - newest);
        if (behind > 0 && behind <= kHalfCircle) {
            if (behind <= kMaxBehind) return; // its place has been passed
            restart(*packet);
        } else if (past_newest > max_late_ && past_newest < kHalfCircle) {
            restart(*packet);
        }
    }
    const std::size_t at = std::uint16_t(packet->sequence - next_);
    if (at >= window_.size()) window_.resize(at + 1);
    Slot& slot = window_[at];
    if (slot.content != Content::missing) return; // a duplicate
    if (packet->payload.empty()) {
        slot.content = Content::filler;
    } else if (const auto piece = depacketize(codec_, *packet)) {
        slot.content = Content::piece;
        slot.starts = piece->starts_frame;
        slot.ends = piece->ends_frame;
        slot.timestamp = packet->timestamp;
        slot.piece.assign(piece->bytes.begin(), piece->bytes.end());
    } else {
        slot.content = Content::broken;
    }
    if (window_.size() > kMaxHeldPackets) drop_front(1);
    build(false);
}

std::optional<Bytes> SampleBuilder::pop() {
    if (ready_.empty()) return std::nullopt;
    Bytes frame = std::move(ready_.front());
    ready_.pop_front();
    return frame;
}

void SampleBuilder::restart(const RtpPacket& packet) {
    build(true);
    window_.clear();
    started_ = true;
    ssrc_ = packet.ssrc;
    next_ = packet.sequence;
}

bool SampleBuilder::given_up(std::size_t at, bool settling) const {
    return settling || window_.size() - 1 - at >= max_late_;
}

void SampleBuilder::build(bool settling) {
    while (!window_.empty()) {
        const Slot& front = window_.front();
        if (front.content == Content::missing) {
            if (!given_up(0, settling)) return;
            drop_front(1);
            continue;
        }
        // What does not start a frame here is the rest of one that was dropped, or filler.
        if (front.content != Content::piece || !front.starts) {
            drop_front(1);
            continue;
        }
        bool broken = false;
        std::size_t end = 0; // one past the frame's last slot, once known
        for (std::size_t i = 0; i < window_.size() && end == 0; ++i) {
            const Slot& slot = window_[i];
            switch (slot.content) {
            case Content::missing:
                if (!given_up(i, settling)) return;
                broken = true;
                end = i + 1;
                break;
            case Content::filler: break;
            case Content::broken: broken = true; break;
            case Content::piece:
                // A frame that ends unmarked ends where the next one starts.
                if (i > 0 && (slot.starts || slot.timestamp != front.timestamp)) {
                    end = i;
                    break;
                }
                if (slot.ends) end = i + 1;
                break;
            }
        }
        if (end == 0) {
            // The frame's end has not come: it waits, unless everything is being settled.
            if (settling) window_.clear();
            return;
        }
        if (broken) {
            drop_front(end);
        } else {
            emit_front(end);
        }
    }
}

void SampleBuilder::drop_front(std::size_t count) {
    window_.erase(window_.begin(), window_.begin() + std::ptrdiff_t(count));
    next_ = std::uint16_t(next_ + count);
}

void SampleBuilder::emit_front(std::size_t count) {
    Bytes frame;
    for (std::size_t i = 0; i < count; ++i)
        if (window_[i].content == Content::piece)
            frame.insert(frame.end(), window_[i].piece.begin(), window_[i].piece.end());
    ready_.push_back(std::move(frame));
    drop_front(count);
}

} // namespace vexil::rtc
