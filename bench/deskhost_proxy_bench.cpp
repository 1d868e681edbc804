// The desk room proxy's overhead: desktop_host_request through the command table against the
// same requests sent straight to the stand-in desk host with libcurl's multi interface, in the
// same run. Both sides keep 8 requests in flight and open a fresh connection per request (as the
// proxy does for each request); answers of 1 KiB and 1 MiB. Rounds alternate, the
// order flipped each round; the figures are the median of per-round ratios (proxy / direct)
// with their spread, the absolute figures beside them, and the load average; beside the
// latencies, the processor time this process spends per request on each side.
// Goal: latency within 1.3x of the direct requests.
// Usage: vexil-deskhost-proxy-bench [rounds] [requests per round]  (as root: it makes its own
// network namespace so that the fixed port is its own).
#include "base/base64.hpp"
#include "deskhost/desk_host_commands.hpp"
#include "deskhost/desk_host_state.hpp"
#include "support/command_harness.hpp"
#include "support/private_network.hpp"
#include "support/temp_dir.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vexil;
using Clock = std::chrono::steady_clock;

constexpr int kInFlight = 8;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "deskhost_proxy_bench: %s failed\n", what);
        std::exit(1);
    }
}

struct Figures {
    double per_second = 0;
    double p50_ms = 0;
    double p99_ms = 0;
    // This process's processor time (user and system, every thread) per request: the work that
    // each side adds, which the machine's load moves far less than the latencies.
    double cpu_ms = 0;
};

double cpu_seconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(use.ru_utime) + s(use.ru_stime);
}

Figures figures(std::vector<double> latencies_ms, double seconds, double cpu_begun) {
    std::sort(latencies_ms.begin(), latencies_ms.end());
    const auto at = [&](double q) {
        return latencies_ms[std::min(latencies_ms.size() - 1,
                                     static_cast<std::size_t>(q * latencies_ms.size()))];
    };
    const double cpu_ms =
        (cpu_seconds() - cpu_begun) * 1000 / static_cast<double>(latencies_ms.size());
    return {latencies_ms.size() / seconds, at(0.50), at(0.99), cpu_ms};
}

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::string reply_body(std::size_t size) {
    return "{\"reply\":{\"size\":" + std::to_string(size) + "}}";
}

// `requests` calls of desktop_host_request, kInFlight at a time.
Figures through_proxy(testing::CommandHarness& h, std::size_t size, int requests) {
    const std::string body = reply_body(size);
    const Json request{
        {"request",
         {{"path", "/api/join"},
          {"method", "POST"},
          {"headers", {{"content-type", "application/json"}}},
          {"bodyBase64",
           base64_encode({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()})}}}};
    std::atomic<int> next{0};
    std::vector<std::vector<double>> latencies(kInFlight);
    const double cpu_begun = cpu_seconds();
    const auto begun = Clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < kInFlight; ++w)
        workers.emplace_back([&, w] {
            while (next.fetch_add(1) < requests) {
                const auto t = Clock::now();
                const Reply r = h.call("desktop_host_request", request);
                check(testing::error_of(r).empty(), "a proxied request");
                latencies[w].push_back(ms_since(t));
            }
        });
    for (auto& t : workers)
        t.join();
    const double seconds = ms_since(begun) / 1000;
    std::vector<double> all;
    for (auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    return figures(std::move(all), seconds, cpu_begun);
}

size_t keep_body(char*, size_t size, size_t count, void* user) noexcept {
    *static_cast<std::size_t*>(user) += size * count;
    return size * count;
}

// The same requests straight to the host, kInFlight at a time on one multi handle.
Figures direct(const std::string& token, std::size_t size, int requests) {
    const std::string body = reply_body(size);
    const std::string token_header = "X-Orvane-Desktop: " + token;
    curl_slist* headers = curl_slist_append(nullptr, token_header.c_str());
    headers = curl_slist_append(headers, "content-type: application/json");
    CURLM* multi = curl_multi_init();
    struct Slot {
        CURL* easy = nullptr;
        Clock::time_point begun;
        std::size_t received = 0;
    };
    std::vector<Slot> slots(kInFlight);
    std::vector<double> latencies;
    int started = 0;
    const double cpu_begun = cpu_seconds();
    const auto launch = [&](Slot& s) {
        s.easy = curl_easy_init();
        s.received = 0;
        curl_easy_setopt(s.easy, CURLOPT_URL, "http://127.0.0.1:17824/api/join");
        curl_easy_setopt(s.easy, CURLOPT_PROXY, "");
        curl_easy_setopt(s.easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(s.easy, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(s.easy, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(s.easy, CURLOPT_WRITEFUNCTION, keep_body);
        curl_easy_setopt(s.easy, CURLOPT_WRITEDATA, &s.received);
        curl_easy_setopt(s.easy, CURLOPT_PRIVATE, &s);
        s.begun = Clock::now();
        curl_multi_add_handle(multi, s.easy);
        ++started;
    };
    const auto begun = Clock::now();
    for (Slot& s : slots)
        if (started < requests) launch(s);
    int running = 0;
    do {
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            Slot* s = nullptr;
            curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &s);
            check(m->data.result == CURLE_OK && s->received == size, "a direct request");
            latencies.push_back(ms_since(s->begun));
            curl_multi_remove_handle(multi, s->easy);
            curl_easy_cleanup(s->easy);
            if (started < requests) launch(*s);
        }
        if (static_cast<int>(latencies.size()) < requests)
            curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    } while (static_cast<int>(latencies.size()) < requests);
    const double seconds = ms_since(begun) / 1000;
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    return figures(std::move(latencies), seconds, cpu_begun);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(const char* label, const std::vector<Figures>& proxy,
            const std::vector<Figures>& peer) {
    const auto row = [&](const char* what, double Figures::*field, bool higher_is_better) {
        std::vector<double> ratios;
        std::vector<double> ours;
        std::vector<double> theirs;
        for (std::size_t i = 0; i < proxy.size(); ++i) {
            ratios.push_back(proxy[i].*field / peer[i].*field);
            ours.push_back(proxy[i].*field);
            theirs.push_back(peer[i].*field);
        }
        const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("%-9s %-12s proxy/direct %.3f (spread %.3f-%.3f%s)  proxy %.2f  direct %.2f\n",
                    label, what, median(ratios), *lo, *hi,
                    higher_is_better ? ", higher is better" : "", median(ours), median(theirs));
    };
    row("requests/s", &Figures::per_second, true);
    row("p50 ms", &Figures::p50_ms, false);
    row("p99 ms", &Figures::p99_ms, false);
    row("cpu ms/req", &Figures::cpu_ms, false);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const int requests = argc > 2 ? std::atoi(argv[2]) : 400;
    std::signal(SIGPIPE, SIG_IGN);
    check(testing::enter_private_network().empty(),
          "entering a network namespace of its own (run as root)");
    curl_global_init(CURL_GLOBAL_DEFAULT);

    testing::TempDir tmp;
    ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    const fs::path host = tmp / "resources" / "desktop-host";
    fs::create_directories(host / "scripts");
    fs::create_directories(host / "web");
    const char* node = std::getenv("VEXIL_BENCH_NODE");
    fs::create_symlink(node ? node : "/usr/bin/node", host / "node");
    fs::create_symlink(VEXIL_STUB_HOST_DIR "/desktop-host.mjs",
                       host / "scripts" / "desktop-host.mjs");
    fs::copy_file(VEXIL_STUB_HOST_DIR "/web/index.html", host / "web" / "index.html");

    deskhost::DeskHostBuild build{
        "", [&]() -> Result<fs::path> { return tmp / "resources"; }, {}, {}};
    testing::CommandHarness h("app.thevexil", 40);
    auto state = std::make_shared<deskhost::DesktopHost>();
    h.app().state().manage(state);
    deskhost::register_desk_host_commands(h.table(), build);
    check(testing::error_of(h.call("desktop_host_start")).empty(), "starting the stand-in host");
    std::string token;
    {
        auto lock = deskhost::desk_host_state_lock(*state);
        token = lock->host()->token;
    }

    double load[3] = {};
    check(getloadavg(load, 3) == 3, "reading the load average");
    std::printf(
        "desk room proxy: %d rounds of %d requests, %d in flight; load average %.2f %.2f %.2f\n",
        rounds, requests, kInFlight, load[0], load[1], load[2]);
    for (const std::size_t size : {std::size_t{1024}, std::size_t{1} << 20}) {
        // Both sizes take the same count: the p99 of a round of fewer than a few hundred
        // requests is no more than its slowest one or two.
        const int n = requests;
        through_proxy(h, size, n / 4); // warm-up
        direct(token, size, n / 4);
        std::vector<Figures> proxy;
        std::vector<Figures> peer;
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 0) {
                proxy.push_back(through_proxy(h, size, n));
                peer.push_back(direct(token, size, n));
            } else {
                peer.push_back(direct(token, size, n));
                proxy.push_back(through_proxy(h, size, n));
            }
        }
        report(size > 4096 ? "1 MiB" : "1 KiB", proxy, peer);
    }
    check(testing::error_of(h.call("desktop_host_stop")).empty(), "stopping the stand-in host");
    return 0;
}
