#include "rtc/buffered_low.hpp"

namespace vexil::rtc {

bool BufferedLow::sending(std::uint64_t size) {
    const bool rises = queued_ + size > threshold_ && size > 0;
    queued_ += size;
    return rises;
}

void BufferedLow::sent(bool rises) {
    if (rises) ++rises_;
}

void BufferedLow::released(std::uint64_t size) {
    queued_ -= size < queued_ ? size : queued_;
}

void BufferedLow::set_threshold(std::uint64_t threshold, std::uint64_t amount, std::uint64_t seen) {
    threshold_ = threshold;
    // A threshold lowered under the amount is a rise of its own; one at or above it leaves no
    // fall to report for the rises the reading saw.
    if (amount > threshold) {
        ++rises_;
    } else if (reported_ < seen) {
        reported_ = seen;
    }
}

bool BufferedLow::due(std::uint64_t amount, std::uint64_t seen) {
    if (amount > threshold_ || reported_ >= seen) return false;
    reported_ = seen;
    return true;
}

} // namespace vexil::rtc
