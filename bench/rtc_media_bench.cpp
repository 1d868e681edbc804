// The media path of the WebRTC bridge: latency from rtc_write_sample on one bridge to the frame
// on the other bridge's frames channel (p50, p99), for 8 video tracks of 30 frames a second at
// about 1 Mbit/s each, and the CPU time of both bridges per track per second of media. Both
// bridges run in this process in a network namespace of its own, so it needs root.
//   vexil-rtc-media-bench [seconds]   (default 10)
#include "rtc/bridge_driver.hpp"
#include "rtc/encoded_media.hpp"
#include "rtc/media_driver.hpp"
#include "rtc/private_network.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sys/resource.h>
#include <vector>

using namespace vexil;
using namespace vexil::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kTracks = 8;
constexpr auto kFrameInterval = std::chrono::microseconds(33333);

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

// The stamp that a frame carries in its last 4 bytes, which no depayloader looks at.
void stamp(Bytes& frame, std::uint32_t n) {
    for (int i = 0; i < 4; ++i)
        frame[frame.size() - 4 + i] = std::uint8_t(n >> (8 * i));
}
std::uint32_t stamp_of(const Bytes& message) {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= std::uint32_t(message[message.size() - 4 + i]) << (8 * i);
    return n;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    if (const std::string failure = enter_linked_network(); !failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    // Noise with a keyframe every two seconds: about 1 Mbit/s at this size (the encoder cannot
    // hold a lower rate on noise).
    const auto frames =
        encoded_samples("videotestsrc pattern=snow num-buffers=60"
                        " ! video/x-raw,width=224,height=168,framerate=30/1"
                        " ! vp8enc deadline=1 keyframe-max-dist=60 target-bitrate=1000000"
                        " ! appsink name=out sync=false");
    std::size_t bytes = 0;
    for (const Bytes& f : frames)
        bytes += f.size();

    BridgeDriver left, right;
    std::mutex mutex;
    std::vector<Clock::time_point> sent;
    std::vector<double> latency_ms;
    right.harness().app().set_channel_sink([&](std::string_view, std::uint32_t id,
                                               const ChannelMessage& m) {
        const auto* b = std::get_if<Bytes>(&m);
        if (id != kFrames || b == nullptr || b->size() < 8) return;
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        const std::uint32_t n = stamp_of(*b);
        // The first second is left out: a new stream's jitter buffer holds its first packets
        // for its whole latency.
        if (n < sent.size() && n >= kTracks * 30)
            latency_ms.push_back(std::chrono::duration<double, std::milli>(now - sent[n]).count());
    });
    Peer a{left, left.create(1), 1};
    Peer b{right, right.create(2), 2};
    b.ok("rtc_media_channel", {{"frames", "__CHANNEL__:" + std::to_string(kFrames)}});
    for (std::uint32_t t = 0; t < kTracks; ++t)
        a.ok("rtc_add_transceiver", {{"kind", "video"}, {"direction", "sendonly"}});
    negotiate(a, b);
    if (!connect(a, b)) {
        std::fprintf(stderr, "the bridges did not connect\n");
        return 1;
    }

    const double cpu_start = cpu_seconds();
    auto next = Clock::now();
    const std::size_t ticks = std::size_t(seconds) * 30;
    for (std::size_t i = 0; i < ticks; ++i) {
        for (std::uint32_t t = 0; t < kTracks; ++t) {
            Bytes frame = frames[i % frames.size()];
            std::uint32_t n;
            {
                std::lock_guard lock(mutex);
                n = std::uint32_t(sent.size());
                sent.push_back(Clock::now());
            }
            stamp(frame, n);
            (void)write(a, t, 33333, frame);
        }
        next += kFrameInterval;
        std::this_thread::sleep_until(next);
    }
    const double cpu = cpu_seconds() - cpu_start;
    // The last frames are still on their way.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::lock_guard lock(mutex);
    const double media_seconds = double(ticks) / 30.0;
    std::printf("tracks %u, %.1f s of media each, %.2f Mbit/s a track, load average %s\n", kTracks,
                media_seconds, double(bytes) * 8 / (double(frames.size()) / 30.0) / 1e6,
                load_average().c_str());
    std::printf("frames written %zu, received after the first second %zu of %zu\n", sent.size(),
                latency_ms.size(), sent.size() - kTracks * 30);
    std::printf("latency write to frame: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                percentile(latency_ms, 0.5), percentile(latency_ms, 0.99),
                percentile(latency_ms, 1.0));
    std::printf("CPU of both bridges: %.2f %% of one core per track (per second of media)\n",
                100.0 * cpu / (kTracks * media_seconds));
    return 0;
}
