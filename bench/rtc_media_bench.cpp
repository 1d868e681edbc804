// The media path of the WebRTC bridge against two Chromium peers of one page, in the same run:
// 8 video tracks of 30 frames a second at about 1 Mbit/s each, the same VP8 frames on both
// sides; the latency from a frame's write (rtc_write_sample on one bridge; the sender's encoded
// transform in Chromium) to the whole frame at the other end (the other bridge's frames channel;
// the receiver's encoded transform), p50 and p99, and the CPU time of both ends per track per
// second of media (this process for the bridges; Chromium's processes for the page). Rounds
// alternate, the order flipped each round; each figure is the median of the per-round ratios
// with its spread, the absolute medians and the load average beside it. It makes a network
// namespace of its own first, so run it as root.
//
//     sudo build/release/bench/vexil-rtc-media-bench [rounds] [seconds a round]
#include "base/base64.hpp"
#include "paired_rounds.hpp"
#include "rtc/bridge_driver.hpp"
#include "rtc/browser_peer.hpp"
#include "rtc/encoded_media.hpp"
#include "rtc/media_driver.hpp"
#include "rtc/private_network.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace vexil;
using namespace vexil::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kTracks = 8;
constexpr auto kFrameInterval = std::chrono::microseconds(33333);

double own_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The CPU time of this process's descendants that are still running, node (which only relays
// the page's commands) left out: the browser's processes.
double browser_cpu_seconds() {
    struct Proc {
        int parent;
        double seconds;
        std::string name;
    };
    std::map<int, Proc> procs;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return 0;
    const double tick = double(sysconf(_SC_CLK_TCK));
    while (dirent* e = readdir(dir)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // After the name: state, parent, then 10 fields up to utime and stime.
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        int parent = 0;
        fields >> state >> parent;
        std::string skip;
        for (int i = 0; i < 9; ++i)
            fields >> skip;
        double user = 0, system = 0;
        fields >> user >> system;
        procs[pid] = {parent, (user + system) / tick, line.substr(open + 1, close - open - 1)};
    }
    closedir(dir);
    const int self = getpid();
    double total = 0;
    for (const auto& [pid, p] : procs) {
        if (p.name == "node") continue;
        for (int up = p.parent, hops = 0; up > 1 && hops < 64; ++hops) {
            if (up == self) {
                total += p.seconds;
                break;
            }
            auto it = procs.find(up);
            if (it == procs.end()) break;
            up = it->second.parent;
        }
    }
    return total;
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

// What one round of one side measured: p50 and p99 latency (ms), p99 of the frames written after
// the round's first second (a stream that starts, or starts again after a pause, meets a jitter
// buffer or a pacer that is still settling), CPU (% of one core per track), and the share of the
// frames written that arrived.
std::vector<double> measures(const std::vector<double>& latency_ms,
                             const std::vector<double>& steady_ms, double cpu_seconds,
                             double seconds, std::size_t written) {
    return {percentile(latency_ms, 0.5), percentile(latency_ms, 0.99), percentile(steady_ms, 0.99),
            100.0 * cpu_seconds / (kTracks * seconds),
            written ? double(latency_ms.size()) / double(written) : 0.0};
}

// Two bridges in this process, one sending kTracks video tracks to the other.
class Bridges {
public:
    explicit Bridges(const std::vector<Bytes>& frames) : frames_(frames) {
        right_.harness().app().set_channel_sink(
            [this](std::string_view, std::uint32_t id, const ChannelMessage& m) {
                const auto* b = std::get_if<Bytes>(&m);
                if (id != kFrames || b == nullptr || b->size() < 8) return;
                const auto now = Clock::now();
                std::lock_guard lock(mutex_);
                const std::uint32_t n = stamp_of(*b);
                if (n < first_ || n >= sent_.size()) return;
                const double ms = std::chrono::duration<double, std::milli>(now - sent_[n]).count();
                latency_ms_.push_back(ms);
                if (n - first_ >= kTracks * 30) steady_ms_.push_back(ms);
            });
        b_.ok("rtc_media_channel", {{"frames", "__CHANNEL__:" + std::to_string(kFrames)}});
        for (std::uint32_t t = 0; t < kTracks; ++t)
            a_.ok("rtc_add_transceiver", {{"kind", "video"}, {"direction", "sendonly"}});
        negotiate(a_, b_);
        if (!connect(a_, b_)) throw std::runtime_error("the bridges did not connect");
    }

    std::vector<double> stream(int seconds) {
        {
            std::lock_guard lock(mutex_);
            first_ = std::uint32_t(sent_.size());
            latency_ms_.clear();
            steady_ms_.clear();
        }
        const double cpu_start = own_cpu_seconds();
        auto next = Clock::now();
        const std::size_t ticks = std::size_t(seconds) * 30;
        for (std::size_t i = 0; i < ticks; ++i) {
            for (std::uint32_t t = 0; t < kTracks; ++t) {
                Bytes frame = frames_[i % frames_.size()];
                std::uint32_t n;
                {
                    std::lock_guard lock(mutex_);
                    n = std::uint32_t(sent_.size());
                    sent_.push_back(Clock::now());
                }
                stamp(frame, n);
                (void)write(a_, t, 33333, frame);
            }
            next += kFrameInterval;
            std::this_thread::sleep_until(next);
        }
        // The last frames are still on their way.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double cpu = own_cpu_seconds() - cpu_start;
        std::lock_guard lock(mutex_);
        return measures(latency_ms_, steady_ms_, cpu, seconds, sent_.size() - first_);
    }

private:
    const std::vector<Bytes>& frames_;
    BridgeDriver left_, right_;
    Peer a_{left_, left_.create(1), 1};
    Peer b_{right_, right_.create(2), 2};
    std::mutex mutex_;
    std::vector<Clock::time_point> sent_; // by stamp
    std::uint32_t first_ = 0;             // the first stamp of the round
    std::vector<double> latency_ms_;
    std::vector<double> steady_ms_; // of the frames written after the round's first second
};

std::vector<double> browser_stream(BrowserPeer& chromium, int seconds) {
    const double cpu_start = browser_cpu_seconds();
    const Json result = chromium.call("mediaStream", {{"seconds", seconds}});
    const double cpu = browser_cpu_seconds() - cpu_start;
    return measures(result["latencies"].get<std::vector<double>>(),
                    result["steady"].get<std::vector<double>>(), cpu, seconds,
                    result["sent"].get<std::size_t>());
}

void print(const char* what, const bench::Paired& p, const char* format, const char* unit) {
    std::printf("%-28s %s x Chromium   (bridge %s %s, Chromium %s %s; %s)\n", what,
                bench::spread_text(p.ratio).c_str(), bench::spread_text(p.ours, format).c_str(),
                unit, bench::spread_text(p.peer, format).c_str(), unit, bench::load_text().c_str());
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (const std::string failure = enter_linked_network(); !failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    try {
        // Noise with a keyframe every two seconds: about 1 Mbit/s at this size (the encoder
        // cannot hold a lower rate on noise).
        const auto frames =
            encoded_samples("videotestsrc pattern=snow num-buffers=60"
                            " ! video/x-raw,width=224,height=168,framerate=30/1"
                            " ! vp8enc deadline=1 keyframe-max-dist=60 target-bitrate=1000000"
                            " ! appsink name=out sync=false");
        std::size_t bytes = 0;
        Json encoded = Json::array();
        for (const Bytes& f : frames) {
            bytes += f.size();
            encoded.push_back(base64_encode(f));
        }
        setenv("RTC_PEER_PAGE", VEXIL_RTC_BENCH_PAGE, 1);
        setenv("RTC_PEER_ARGS", "--use-fake-device-for-media-stream=fps=30", 1);
        BrowserPeer chromium(VEXIL_RTC_BROWSER_PEER);
        chromium.call("mediaSetup", {{"count", kTracks}, {"frames", encoded}});
        Bridges bridges(frames);

        std::printf("%u video tracks at 30 frames/s, %.2f Mbit/s a track, %d s a round, %d "
                    "rounds, order flipped each round; median [10th-90th percentile]\n",
                    kTracks, double(bytes) * 8 / (double(frames.size()) / 30.0) / 1e6, seconds,
                    rounds);
        const auto r = bench::paired_rounds_of(
            rounds, [&] { return bridges.stream(seconds); },
            [&] { return browser_stream(chromium, seconds); });
        print("latency write-to-frame p50", r[0], "%.2f", "ms");
        print("latency write-to-frame p99", r[1], "%.2f", "ms");
        print("  p99 after the first second", r[2], "%.2f", "ms");
        print("CPU a track (both ends)", r[3], "%.2f", "% of a core");
        print("frames arrived", r[4], "%.3f", "of those written");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
