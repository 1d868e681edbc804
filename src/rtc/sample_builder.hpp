// Rebuilds whole encoded frames from the RTP packets of one received stream, as they arrive:
// packets are put in sequence-number order, a frame is yielded as soon as all of its packets
// are there, and a missing packet is waited for only until a packet arrives whose sequence
// number is the lateness limit or more past it. Then the frame that it belonged to is dropped
// and the frames after it go on; a frame never comes out with a piece missing. One thread at a
// time.
#pragma once

#include "base/json.hpp"
#include "rtc/rtp_depacketizer.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>

namespace vexil::rtc {

class SampleBuilder {
public:
    // max_late: how many packets past a missing one end the wait for it (at least 1).
    SampleBuilder(Codec codec, std::uint16_t max_late);

    // Takes one received RTP packet, header included. Packets that are not RTP, duplicates and
    // packets that come after their place in the order has been passed are dropped. A packet
    // of another SSRC, one more than the lateness limit past the newest packet or one far
    // behind (a numbering that started again) starts the stream afresh: what was held is
    // settled as given up, and the new run is not held back.
    void push(std::span<const std::uint8_t> bytes);

    // The next whole frame, in order, or none until more packets arrive.
    std::optional<Bytes> pop();

private:
    // What one sequence number holds. A filler (a padding-only packet) carries nothing and is
    // passed over; a broken packet spoils the frame that it is part of.
    enum class Content { missing, filler, broken, piece };
    struct Slot {
        Content content = Content::missing;
        bool starts = false;
        bool ends = false;
        std::uint32_t timestamp = 0;
        Bytes piece;
    };

    // Yields the frames that are whole, gives up on the missing packets that the newest one
    // has passed by the limit (every missing packet when settling) and drops what can no
    // longer become part of a frame.
    void build(bool settling);
    // Whether the missing packet at window_[at] is no longer waited for.
    bool given_up(std::size_t at, bool settling) const;
    void restart(const RtpPacket& packet);
    void drop_front(std::size_t count);
    void emit_front(std::size_t count);

    const Codec codec_;
    const std::uint16_t max_late_;
    bool started_ = false;
    std::uint32_t ssrc_ = 0;
    std::uint16_t next_ = 0;  // the sequence number of window_.front()
    std::deque<Slot> window_; // from the next packet wanted up to the newest one received
    std::deque<Bytes> ready_;
};

} // namespace vexil::rtc
