#include "base/serial_lanes.hpp"

#include <deque>
#include <map>
#include <mutex>

namespace vexil {

struct SerialLanes::State {
    std::mutex mutex;
    // The lanes that have jobs, each with the jobs not yet started. A lane is in the map exactly
    // while one drain runs it, so a key never has two drains. Guarded by mutex.
    std::map<std::string, std::deque<std::function<void()>>, std::less<>> lanes;
};

SerialLanes::SerialLanes() : state_(std::make_shared<State>()) {}

void SerialLanes::post(Runtime& runtime, const std::string& key, std::function<void()> job) {
    {
        std::lock_guard lock(state_->mutex);
        auto [lane, fresh] = state_->lanes.try_emplace(key);
        if (!fresh) {
            // The drain of the lane runs it in its turn: still a hand-off to another thread.
            lane->second.push_back(std::move(job));
            count_handoffs();
            return;
        }
        lane->second.push_back(std::move(job));
    }
    runtime.detach_blocking([state = state_, key] { drain(state, key); });
}

void SerialLanes::drain(const std::shared_ptr<State>& state, const std::string& key) {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(state->mutex);
            auto lane = state->lanes.find(key);
            if (lane->second.empty()) {
                state->lanes.erase(lane);
                return;
            }
            job = std::move(lane->second.front());
            lane->second.pop_front();
        }
        try {
            job();
        } catch (...) {
            Runtime::report_task_failure(std::current_exception());
        }
    }
}

} // namespace vexil
