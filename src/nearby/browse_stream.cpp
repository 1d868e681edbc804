/*
 * A mutex-guarded queue between threads: push and close change the state under the lock and notify
 * after releasing it, and pop sleeps until there is an event or the end.
 */
#include "nearby/browse_stream.hpp"

namespace vexil::nearby {

bool BrowseStream::push(BrowseEvent event) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        if (events_.size() >= capacity_ && event.kind != BrowseEvent::Kind::removed &&
            event.kind != BrowseEvent::Kind::search_stopped)
            return false;
        events_.push_back(std::move(event));
    }
    ready_.notify_one();
    return true;
}

void BrowseStream::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

std::optional<BrowseEvent> BrowseStream::pop() {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping and after each wake, so an earlier push or close is
    // not missed.
    ready_.wait(lock, [this] { return closed_ || !events_.empty(); });
    if (events_.empty()) return std::nullopt;
    BrowseEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

} // namespace vexil::nearby
