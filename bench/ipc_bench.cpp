// Measures the command bridge from a real page and prints each figure beside a bare fetch of a
// custom scheme measured in the same run: the round trip of a trivial command, the upload of an
// 8 MiB raw body, the download of an 8 MiB raw answer and 8 MiB of binary channel messages.
// Downloads have a goal of their own as well, memory speed: 1 GiB/s or more (a scheme response
// read in 8 KiB pieces reaches about 35 MiB/s); and one 64 KiB channel message, asked for by a
// call and received, is set beside the round trip of a trivial call. Figures are medians of the
// per-round ratios with their spread (bench/paired_rounds.hpp). Then the floor under downloads on
// this machine: 8 MiB copied into fresh pages against pages in use. Last, a second window's command
// round trips while the first uploads 200 MiB through the bridge, while it uploads the same bytes
// as one bare POST, and with nothing else going on: the longest gap between two of its calls is
// the figure (goal: under 50 ms, no window frozen by an upload), with p50 and p99 beside it.
// Usage (a display and a session bus are needed, like the window tests):
//     dbus-run-session -- xvfb-run -a <build>/bench/vexil-ipc-bench [rounds] [part...]
// (as root, with WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 in the environment). Rounds default
// to 61: the 8 MiB upload's ratio moved from 0.5-0.85 to 1.0-1.1 between 21 and 61 rounds. The
// parts are round-trip, upload, download, channel, message, floor and stall (default: all).
// `taskset -c 2-3` before it pins the program and its web processes to the same cores.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include <sys/mman.h>

#include "base/invocation.hpp"
#include "paired_rounds.hpp"
#include "support/gui_driver.hpp"

using namespace vexil;

namespace {

// Calls per timed round of the round trip (the page's clock ticks in whole milliseconds), 8 MiB
// transfers per timed round, and timed rounds per figure unless the command line says.
constexpr int kRoundTrips = 50;
constexpr int kTransfers = 3;
int rounds = 61;
constexpr std::size_t kLarge = 8u << 20;
constexpr std::size_t kFrame = 64u << 10;
// The upload during which another window's round trips are timed, how many of them each way,
// and the round trips per idle round.
constexpr std::size_t kHuge = 200u << 20;
constexpr int kHugeUploads = 5;
constexpr int kIdleTicks = 400;

const Bytes& large_bytes() {
    static const Bytes bytes(kLarge, 0x5a);
    return bytes;
}

// The peer: a custom scheme answered at once, without the bridge. GET sends 8 MiB; POST reads
// the body and answers two bytes.
void bare_scheme_cb(WebKitURISchemeRequest* request, gpointer) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const bool post = method != nullptr && std::strcmp(method, "POST") == 0;
    if (post) {
        if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
            static char sink[1 << 20];
            while (g_input_stream_read(body, sink, sizeof sink, nullptr, nullptr) > 0) {
            }
            g_object_unref(body);
        }
    }
    GBytes* bytes = post ? g_bytes_new_static("ok", 2)
                         : g_bytes_new_static(large_bytes().data(), large_bytes().size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

struct Pair {
    bench::Spread subject_ms; // per round
    bench::Spread peer_ms;
    bench::Spread ratio; // subject over peer, per round
};

// The subject's and the peer's page script timed round by round, the two taking turns in an
// order flipped every round, so that a change of load hits both alike. Each side runs in a window
// of its own: the garbage of one (8 MiB buffers, a response read in 8 KiB pieces) is collected in
// its own page's heap and never charged to the other. The page's clock ticks in whole
// milliseconds in WebKitGTK, so each round repeats its script until it has run for a good number
// of ticks (repeats times).
Pair page_ms(testing::GuiDriver& driver, const std::string& setup, const std::string& subject,
             const std::string& peer, int repeats = 1) {
    const std::string times = std::to_string(repeats);
    for (const auto& [label, body] : {std::pair{"main", subject}, std::pair{"peer", peer}})
        driver.eval(label, setup + R"(
            window.timedRound = async () => {
                const t0 = performance.now();
                for (let k = 0; k < )" +
                               times + R"(; k++) { )" + body + R"( }
                return (performance.now() - t0) / )" +
                               times + R"(;
            };
            return null;)");
    const auto round = [&](const char* label) {
        return driver.eval(label, "return await window.timedRound();").get<double>();
    };
    std::vector<double> subject_ms, peer_ms, ratio;
    for (int i = 0; i < rounds; ++i) {
        if (i % 2) {
            subject_ms.push_back(round("main"));
            peer_ms.push_back(round("peer"));
        } else {
            peer_ms.push_back(round("peer"));
            subject_ms.push_back(round("main"));
        }
        ratio.push_back(subject_ms.back() / peer_ms.back());
    }
    return {bench::spread_of(subject_ms), bench::spread_of(peer_ms), bench::spread_of(ratio)};
}

void report(const char* what, Pair ms, const char* goal) {
    std::printf("%-44s %9.3f ms   bare fetch %9.3f ms   ratio %s  (%s; %s)\n", what,
                ms.subject_ms.median / kRoundTrips, ms.peer_ms.median / kRoundTrips,
                bench::spread_text(ms.ratio).c_str(), goal, bench::load_text().c_str());
}

// Throughputs from the median times; the ratio is the per-round one, peer time over ours.
void report_rate(const char* what, Pair ms, const char* goal) {
    const double mib = static_cast<double>(kLarge) / (1 << 20);
    const bench::Spread speedup{1 / ms.ratio.median, 1 / ms.ratio.high, 1 / ms.ratio.low};
    std::printf("%-44s %9.1f MiB/s bare fetch %9.1f MiB/s ratio %s  (%s; %s)\n", what,
                mib / (ms.subject_ms.median / 1000), mib / (ms.peer_ms.median / 1000),
                bench::spread_text(speedup).c_str(), goal, bench::load_text().c_str());
}

// The floor under every download figure: what a copy into new memory costs on this machine. The
// bytes that reach a page land in a new ArrayBuffer, whose pages are faulted in on their first
// touch; 8 MiB copied into fresh pages is set beside the same copy into pages already in use.
void report_memory_floor() {
    static Bytes warm(kLarge);
    const Bytes& from = large_bytes();
    const auto copy_into = [&](void* to) {
        return std::vector<double>{
            bench::seconds_of([&] { std::memcpy(to, from.data(), kLarge); })};
    };
    const bench::Paired copy = bench::paired_rounds_of(
        rounds,
        [&] {
            void* fresh =
                mmap(nullptr, kLarge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (fresh == MAP_FAILED) {
                std::perror("mmap");
                std::exit(1);
            }
            auto seconds = copy_into(fresh);
            munmap(fresh, kLarge);
            return seconds;
        },
        [&] { return copy_into(warm.data()); })[0];
    const double mib = static_cast<double>(kLarge) / (1 << 20);
    std::printf("%-44s %9.1f MiB/s in use   %9.1f MiB/s fresh slower %sx  (the floor of a copy "
                "into a new buffer)\n",
                "8 MiB copied into fresh pages", mib / copy.ours.median, mib / copy.peer.median,
                bench::spread_text(copy.ratio, "%.0f").c_str());
}

// The arrival times of a command that a page calls in a loop: each gap between two arrivals is
// one whole round trip (answer to the page, next call back), timed by the monotonic clock rather
// than the page's millisecond one. Thread-safe.
class Ticks {
public:
    void arrive() {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        times_.push_back(now);
    }
    // The gaps in milliseconds since the last call, and a fresh start.
    std::vector<double> take_gaps_ms() {
        std::lock_guard lock(mutex_);
        std::vector<double> gaps;
        for (std::size_t i = 1; i < times_.size(); ++i)
            gaps.push_back(
                std::chrono::duration<double, std::milli>(times_[i] - times_[i - 1]).count());
        times_.clear();
        return gaps;
    }

private:
    std::mutex mutex_;
    std::vector<std::chrono::steady_clock::time_point> times_; // guarded by mutex_
};

// The longest time the window thread went without running its main loop: a source that runs
// every 5 ms notes the longest gap between its turns.
class WindowThreadGaps {
public:
    WindowThreadGaps() {
        source_ = g_timeout_add(
            5,
            [](gpointer self) -> gboolean {
                static_cast<WindowThreadGaps*>(self)->turn();
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    ~WindowThreadGaps() { g_source_remove(source_); }
    // The longest gap in milliseconds since the last call, and a fresh start.
    double take_longest_ms() {
        const double longest = longest_ms_;
        longest_ms_ = 0;
        last_ = std::chrono::steady_clock::now();
        return longest;
    }

private:
    void turn() {
        const auto now = std::chrono::steady_clock::now();
        longest_ms_ =
            std::max(longest_ms_, std::chrono::duration<double, std::milli>(now - last_).count());
        last_ = now;
    }
    guint source_ = 0;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    double longest_ms_ = 0;
};

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// A frozen window makes few round trips, so that percentiles hide a freeze: the longest gap is
// the figure, and the round trips of over 50 ms are counted and summed beside it.
void report_latency(const char* what, const std::vector<double>& ms, double window_thread_ms,
                    const std::vector<double>& upload_ms) {
    int slow = 0;
    double slow_ms = 0;
    for (const double m : ms)
        if (m > 50) ++slow, slow_ms += m;
    std::printf("  %-36s longest %8.1f ms  p50 %6.3f ms  p99 %6.3f ms  %d over 50 ms (%.0f ms in "
                "all) of %zu; window thread's longest gap %.1f ms",
                what, percentile(ms, 1.0), percentile(ms, 0.5), percentile(ms, 0.99), slow, slow_ms,
                ms.size(), window_thread_ms);
    if (!upload_ms.empty())
        std::printf("; each upload %s ms",
                    bench::spread_text(bench::spread_of(upload_ms), "%.0f").c_str());
    std::printf("; %s\n", bench::load_text().c_str());
}

// Window "second" calls 'tick' in a loop while window "main" uploads 200 MiB, through the
// bridge and as one bare POST by turns, until the upload has been answered in the page and the
// page has said so ('tick' answers true then); and by turns with those, a loop of a fixed number
// of ticks with nothing else going on. The upload's time runs from the call to its answer.
void busy_upload(testing::GuiDriver& driver, Ticks& ticks, std::atomic<bool>& uploaded) {
    driver.open("second");
    driver.eval("main", "window.huge = new Uint8Array(" + std::to_string(kHuge) +
                            "); window.huge.fill(7); return null;");
    const std::string idle_round = "for (let i = 0; i < " + std::to_string(kIdleTicks) +
                                   "; i++) await __VEXIL__.invoke('tick'); return null;";
    const char* uploads[2] = {
        "await __VEXIL__.invoke('sink', window.huge);",
        "await (await fetch('vxbare://localhost/p', {method: 'POST', body: window.huge})).text();",
    };
    driver.eval("second", idle_round); // warm-up
    WindowThreadGaps window_thread;
    std::vector<double> gaps[3], upload_ms[2];
    double window_thread_ms[3] = {0, 0, 0};
    const auto note = [&](int kind) {
        const auto taken = ticks.take_gaps_ms();
        gaps[kind].insert(gaps[kind].end(), taken.begin(), taken.end());
        window_thread_ms[kind] = std::max(window_thread_ms[kind], window_thread.take_longest_ms());
    };
    for (int i = 0; i < 2 * kHugeUploads; ++i) {
        const int kind = (i + i / 2) % 2; // bridge, bare, bare, bridge, ...
        (void)ticks.take_gaps_ms();
        (void)window_thread.take_longest_ms();
        driver.eval("second", idle_round);
        note(2);

        // The second window calls in a loop of its own, started before the upload, so that its
        // calls queue behind nothing of the upload's on the way to the native side.
        uploaded = false;
        driver.eval("second", "window.ticking = (async () => { for (let i = 0; i < 1000000 && "
                              "!(await __VEXIL__.invoke('tick')); i++) {} })(); return null;");
        const double seconds = bench::seconds_of([&] {
            driver.eval("main", std::string("window.upload = (async () => { ") + uploads[kind] +
                                    " await __VEXIL__.invoke('uploaded'); })(); return null;");
            driver.eval("main", "await window.upload; return null;");
        });
        driver.eval("second", "await window.ticking; return null;");
        upload_ms[kind].push_back(seconds * 1000);
        note(kind);
    }
    std::printf("another window's round trips during a %zu MiB upload, %d uploads each way in "
                "turns (goal: longest gap < 50 ms through the bridge)\n",
                kHuge >> 20, kHugeUploads);
    report_latency("through the bridge (2 MiB pieces)", gaps[0], window_thread_ms[0], upload_ms[0]);
    report_latency("one bare POST of the same bytes", gaps[1], window_thread_ms[1], upload_ms[1]);
    report_latency("with nothing else going on", gaps[2], window_thread_ms[2], {});
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is known
    if (argc > 1) rounds = std::max(3, std::atoi(argv[1]));
    const std::set<std::string> parts(argv + std::min(argc, 2), argv + argc);
    const auto part = [&](const char* name) { return parts.empty() || parts.contains(name); };
    testing::GuiDriver driver;
    auto& commands = driver.commands();
    commands.add("ping", Runs::here, [](Invocation&) -> Reply { return Json(nullptr); });
    std::atomic<bool> uploaded{false};
    Ticks ticks;
    commands.add("sink", Runs::here, [](Invocation& inv) -> Reply {
        return Json(std::get<RawBody>(inv.call().payload).bytes->size());
    });
    commands.add("uploaded", Runs::here, [&uploaded](Invocation&) -> Reply {
        uploaded = true;
        return Json(nullptr);
    });
    commands.add("tick", Runs::here, [&](Invocation&) -> Reply {
        ticks.arrive();
        return Json(uploaded.load());
    });
    commands.add("blob", Runs::here, [](Invocation&) -> Reply { return large_bytes(); });
    commands.add("frame", Runs::here, [](Invocation& inv) -> Reply {
        auto channel = inv.app().channel(inv.window_label(), inv.string("channel"));
        if (!channel) return fail(channel);
        (void)(*channel)->send_bytes(Bytes(kFrame, 0x33));
        return Json(nullptr);
    });
    commands.add("frames", Runs::here, [](Invocation& inv) -> Reply {
        auto channel = inv.app().channel(inv.window_label(), inv.string("channel"));
        if (!channel) return fail(channel);
        const Bytes frame(kFrame, 0x33);
        for (std::size_t sent = 0; sent < kLarge; sent += kFrame)
            (void)(*channel)->send_bytes(frame);
        return Json(nullptr);
    });
    GtkApp& app = driver.start();
    WebKitWebContext* context = app.web_context();
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        webkit_web_context_get_security_manager(context), "vxbare");
    webkit_web_context_register_uri_scheme(context, "vxbare", bare_scheme_cb, nullptr, nullptr);
    driver.open("main");
    driver.open("peer");

    const std::string big = "const big = new Uint8Array(" + std::to_string(kLarge) + ");";
    const std::string round_trips =
        "for (let i = 0; i < " + std::to_string(kRoundTrips) + "; i++) ";
    const std::string bare_download = "await (await fetch('vxbare://localhost/g')).arrayBuffer();";
    // Warm both paths before measuring.
    driver.eval("main", "for (let i = 0; i < 20; i++) await __VEXIL__.invoke('ping', {});");
    driver.eval("peer", "for (let i = 0; i < 20; i++) "
                        "await fetch('vxbare://localhost/p', {method: 'POST', body: '{}'});");

    std::printf("medians [10th-90th percentile] of %d rounds, %s\n", rounds,
                bench::load_text().c_str());
    bench::print_like_for_like(
        "both sides are the same page script in a window of their own of this one program (a web "
        "process each), on the same bytes, timed by the page's clock in rounds that take turns; "
        "the bare side is a custom scheme of the same web context answered at once on the window "
        "thread, which reads a POST's body there with a 1 MiB buffer; the bridge reads bodies on "
        "its blocking pool (4 threads; a body over 2 MiB comes in 2 MiB requests) and routes "
        "calls on the window thread; the 8 MiB downloads are one response of the bare scheme "
        "(read by the engine in 8 KiB pieces) against one raw answer or 128 channel messages");
    if (part("round-trip"))
        report("round trip of a trivial command",
               page_ms(driver, "", round_trips + "await __VEXIL__.invoke('ping', {});",
                       round_trips + "await (await fetch('vxbare://localhost/p', "
                                     "{method: 'POST', body: '{}'})).text();"),
               "goal <= 1.2");
    if (part("upload"))
        report_rate("upload of an 8 MiB raw body",
                    page_ms(driver, big, "await __VEXIL__.invoke('sink', big);",
                            "await (await fetch('vxbare://localhost/p', "
                            "{method: 'POST', body: big})).text();",
                            kTransfers),
                    "goal >= 0.9");
    if (part("download"))
        report_rate(
            "download of an 8 MiB raw answer",
            page_ms(driver, "", "await __VEXIL__.invoke('blob', {});", bare_download, kTransfers),
            "goal >= 1024 MiB/s");
    if (part("channel"))
        report_rate("8 MiB of binary channel messages (64 KiB)",
                    page_ms(driver, "",
                            R"(
                    let got = 0;
                    await new Promise(resolve => {
                        const channel = new __VEXIL__.Channel(m => {
                            got += m.byteLength;
                            if (got >= )" +
                                std::to_string(kLarge) + R"() resolve();
                        });
                        __VEXIL__.invoke('frames', {channel: channel});
                    });)",
                            bare_download, kTransfers),
                    "goal >= 1024 MiB/s");
    if (part("message"))
        report("one 64 KiB channel message, asked and received",
               page_ms(driver, R"(
                    let arrived = null;
                    const channel = new __VEXIL__.Channel(() => arrived());)",
                       round_trips + R"({
                        const got = new Promise(resolve => { arrived = resolve; });
                        await __VEXIL__.invoke('frame', {channel: channel});
                        await got;
                    })",
                       round_trips + "await __VEXIL__.invoke('ping', {});"),
               "the call's own round trip as peer; goal: under 0.3 ms");
    if (part("floor")) report_memory_floor();
    if (part("stall")) busy_upload(driver, ticks, uploaded);
    return 0;
}
