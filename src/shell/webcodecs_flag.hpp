// The process-wide WebCodecs flag: set (never cleared) by the web-view media hook on the main
// thread once it has switched a WebCodecs feature on, read by the rtc_webcodecs_turned_on
// command on any thread. Thread-safe.
#pragma once

#include <atomic>

namespace vexil::shell {

inline std::atomic<bool> webcodecs_flag{false};

inline void set_webcodecs_turned_on() {
    webcodecs_flag.store(true, std::memory_order_release);
}

inline bool rtc_webcodecs_turned_on() {
    return webcodecs_flag.load(std::memory_order_acquire);
}

} // namespace vexil::shell
