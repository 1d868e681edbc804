#include "rtc/buffered_low.hpp"

namespace vexil::rtc {

bool BufferedLow::sending(std::uint64_t size) {
    const bool rises = queued_ + size > threshold_ && size > 0;
    queued_ += size;
    return rises;
}

void BufferedLow::sent(bool rises) {
    above_ = above_ || rises;
}

void BufferedLow::released(std::uint64_t size) {
    queued_ -= size < queued_ ? size : queued_;
}

void BufferedLow::set_threshold(std::uint64_t threshold, std::uint64_t amount) {
    threshold_ = threshold;
    above_ = amount > threshold;
}

bool BufferedLow::due(std::uint64_t amount) {
    if (!above_ || amount > threshold_) return false;
    above_ = false;
    return true;
}

} // namespace vexil::rtc
