// When a data channel's "bufferedlow" is due, as a browser decides it: once each time the
// buffered amount falls from above the channel's threshold to at or below it. A send that
// leaves the amount at or below the threshold, and an empty send, are followed by none.
// The stack's amount is read with no lock held, so each reading is paired with the count of
// rises taken before it (rises()): a reading covers only the rises it surely saw.
// Not thread-safe: its channel calls it under a lock of its own.
#pragma once

#include <cstdint>

namespace vexil::rtc {

class BufferedLow {
public:
    // A send of `size` bytes is about to be handed to the stack. The bytes count as buffered
    // from here until released(): since they are released only after the stack's own amount
    // has let them go, this count is never below the stack's, and a send that took the stack's
    // amount above the threshold is never missed. Answers whether the send takes the count
    // above the threshold, to be given to sent() once the stack has taken the send.
    bool sending(std::uint64_t size);

    // The stack took the send; `rises` is what sending() answered. The fall that follows may
    // already have come (the stack can drain the bytes before its send call returns): the
    // next due() with a reading taken after this call sees it.
    void sent(bool rises);

    // The stack let go of `size` bytes of a send, taken or refused.
    void released(std::uint64_t size);

    // Whether a fall is awaited: a rise came that no report has covered yet.
    bool awaiting() const { return reported_ < rises_; }

    // The count of rises so far; take it before reading the stack's amount and give it with
    // the reading.
    std::uint64_t rises() const { return rises_; }

    // The threshold is now `threshold` while the stack buffers `amount` bytes, read after
    // rises() answered `seen`: a fall is due exactly when the amount is above the new
    // threshold.
    void set_threshold(std::uint64_t threshold, std::uint64_t amount, std::uint64_t seen);

    // Whether the event is due now that the stack buffers `amount` bytes, read after rises()
    // answered `seen`. A reading at or below the threshold covers the rises up to `seen`; a
    // rise counted after `seen` may have come after the reading, and waits for a later one.
    bool due(std::uint64_t amount, std::uint64_t seen);

private:
    std::uint64_t threshold_ = 0;
    std::uint64_t queued_ = 0;   // bytes of sends not yet released
    std::uint64_t rises_ = 0;    // times the amount went above the threshold
    std::uint64_t reported_ = 0; // rises covered by a report
};

} // namespace vexil::rtc
