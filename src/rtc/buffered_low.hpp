// When a data channel's "bufferedlow" is due, as a browser decides it: once each time the
// buffered amount falls from above the channel's threshold to at or below it. A send that
// leaves the amount at or below the threshold, and an empty send, are followed by none.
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
    // next due() sees it.
    void sent(bool rises);

    // The stack let go of `size` bytes of a send, taken or refused.
    void released(std::uint64_t size);

    // The threshold is now `threshold` while the stack buffers `amount` bytes: a fall is due
    // exactly when the amount is above the new threshold.
    void set_threshold(std::uint64_t threshold, std::uint64_t amount);

    // Whether the event is due now that the stack buffers `amount` bytes; once it is, it is
    // not due again until a send takes the amount above the threshold again.
    bool due(std::uint64_t amount);

private:
    std::uint64_t threshold_ = 0;
    std::uint64_t queued_ = 0; // bytes of sends not yet released
    bool above_ = false;       // a fall to the threshold is to be reported
};

} // namespace vexil::rtc
