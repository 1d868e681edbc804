// The desk room proxy's overhead: desktop_host_request through the command table of a runtime
// like the program's (a worker per processor, 32 blocking threads) against the same requests
// sent straight to the stand-in desk host with libcurl's multi interface on one thread, in the
// same run. Like with like: both sides open a fresh connection per request, read the answer with
// the same buffer (the proxy's kHostReadBuffer; curl's CURLOPT_BUFFERSIZE) and keep it in memory
// (the proxy as the Base64 text of its reply, the direct side as the bytes); both keep the same
// number of requests in flight, a new one sent as soon as one ends. Three loads: 8 in flight with
// 1 KiB and 1 MiB answers, and 32 in flight against a host that answers after 1 s.
//
// Rounds alternate between the sides, the order flipped each round (paired_rounds.hpp); each
// figure is the median of per-round ratios (proxy / direct) with its spread, the absolute medians
// beside it, and the load average before and after. CPU is this process's processor time (every
// thread, user and system) per request; page faults are minor faults per request.
// Goals: p99 within 1.3x of direct, CPU per request within 1.5x.
// Usage: vexil-deskhost-proxy-bench [rounds] [requests per round]  (as root: it makes its own
// network namespace so that the fixed port is its own).
#include "base/base64.hpp"
#include "deskhost/desk_host_commands.hpp"
#include "deskhost/desk_host_state.hpp"
#include "deskhost/host_proxy_exchange.hpp"
#include "framework/headless_app.hpp"
#include "paired_rounds.hpp"
#include "support/private_network.hpp"
#include "support/temp_dir.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vexil;
using Clock = std::chrono::steady_clock;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "deskhost_proxy_bench: %s failed\n", what);
        std::exit(1);
    }
}

// One load: the answer's size, the host's delay, the requests in flight and per round.
struct Load {
    const char* label;
    std::size_t size;
    int delay_ms;
    int in_flight;
    int requests;
};

// The measures of one run, in the order they are reported.
enum Measure { kPerSecond, kP50, kP99, kCpu, kFaults, kMeasures };
constexpr const char* kMeasureNames[kMeasures] = {"requests/s", "p50 ms", "p99 ms", "cpu ms/req",
                                                  "faults/req"};

struct Usage {
    double cpu_seconds = 0;
    long minor_faults = 0;
};

Usage usage_now() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {s(use.ru_utime) + s(use.ru_stime), use.ru_minflt};
}

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A run's measures from its latencies, its wall time and the usage at its start.
std::vector<double> measures(std::vector<double> latencies_ms, double seconds, Usage begun) {
    std::sort(latencies_ms.begin(), latencies_ms.end());
    const auto n = static_cast<double>(latencies_ms.size());
    const auto at = [&](double q) {
        return latencies_ms[std::min(latencies_ms.size() - 1, static_cast<std::size_t>(q * n))];
    };
    const Usage now = usage_now();
    std::vector<double> out(kMeasures);
    out[kPerSecond] = n / seconds;
    out[kP50] = at(0.50);
    out[kP99] = at(0.99);
    out[kCpu] = (now.cpu_seconds - begun.cpu_seconds) * 1000 / n;
    out[kFaults] = static_cast<double>(now.minor_faults - begun.minor_faults) / n;
    return out;
}

std::string reply_body(const Load& load) {
    return "{\"reply\":{\"size\":" + std::to_string(load.size) +
           ",\"delayMs\":" + std::to_string(load.delay_ms) + "}}";
}

// The application side: the program's runtime, its command table and the managed host.
struct Proxy {
    Runtime runtime{kProgramWorkers, kProgramBlockingThreads};
    std::shared_ptr<HeadlessApp> app = std::make_shared<HeadlessApp>("app.thevexil", runtime);
    CommandTable table;

    void dispatch(std::string name, Json args, Responder respond) {
        CommandCall call;
        call.name = std::move(name);
        call.payload = std::move(args);
        call.app = app;
        call.window_label = "main";
        call.respond = std::move(respond);
        check(table.dispatch(std::move(call)), "dispatching a command");
    }

    Reply call(std::string name) {
        auto answered = std::make_shared<std::promise<Reply>>();
        dispatch(std::move(name), Json::object(),
                 [answered](Reply r) { answered->set_value(std::move(r)); });
        return answered->get_future().get();
    }
};

bool failed(const Reply& r) {
    return std::holds_alternative<Error>(r);
}

// The requests of a load through desktop_host_request: each answer sends the next request from
// where it was answered, as a page that keeps that many calls open would.
std::vector<double> through_proxy(Proxy& proxy, const Load& load) {
    const std::string body = reply_body(load);
    const Json args{
        {"request",
         {{"path", "/api/join"},
          {"method", "POST"},
          {"headers", {{"content-type", "application/json"}}},
          {"timeoutMs", 35000},
          {"bodyBase64",
           base64_encode({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()})}}}};
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<double> latencies;
    int started = 0;
    std::function<void()> send = [&] {
        const auto begun = Clock::now();
        proxy.dispatch("desktop_host_request", args, [&, begun](Reply r) {
            check(!failed(r), "a proxied request");
            std::unique_lock lock(mutex);
            latencies.push_back(ms_since(begun));
            if (started < load.requests) {
                ++started;
                lock.unlock();
                send();
            } else if (static_cast<int>(latencies.size()) == load.requests) {
                finished.notify_all();
            }
        });
    };
    const Usage usage = usage_now();
    const auto begun = Clock::now();
    {
        std::unique_lock lock(mutex);
        started = std::min(load.in_flight, load.requests);
    }
    for (int i = 0; i < std::min(load.in_flight, load.requests); ++i)
        send();
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return static_cast<int>(latencies.size()) == load.requests; });
    return measures(std::move(latencies), ms_since(begun) / 1000, usage);
}

struct Received {
    CURL* easy = nullptr;
    std::string body;
};

size_t keep_body(char* data, size_t size, size_t count, void* user) noexcept {
    auto* r = static_cast<Received*>(user);
    if (r->body.empty()) {
        curl_off_t length = -1;
        curl_easy_getinfo(r->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > 0) r->body.reserve(static_cast<std::size_t>(length));
    }
    r->body.append(data, size * count);
    return size * count;
}

// The same requests straight to the host, on one multi handle.
std::vector<double> direct(const std::string& token, const Load& load) {
    const std::string body = reply_body(load);
    const std::string token_header = "X-Orvane-Desktop: " + token;
    curl_slist* headers = curl_slist_append(nullptr, token_header.c_str());
    headers = curl_slist_append(headers, "content-type: application/json");
    CURLM* multi = curl_multi_init();
    struct Slot {
        Received received;
        Clock::time_point begun;
    };
    std::vector<Slot> slots(static_cast<std::size_t>(load.in_flight));
    std::vector<double> latencies;
    int started = 0;
    const Usage usage = usage_now();
    const auto launch = [&](Slot& s) {
        CURL* easy = curl_easy_init();
        s.received = {easy, {}};
        curl_easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1:17824/api/join");
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(deskhost::kHostReadBuffer));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &s.received);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &s);
        s.begun = Clock::now();
        curl_multi_add_handle(multi, easy);
        ++started;
    };
    const auto begun = Clock::now();
    for (Slot& s : slots)
        if (started < load.requests) launch(s);
    while (static_cast<int>(latencies.size()) < load.requests) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            Slot* s = nullptr;
            curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &s);
            check(m->data.result == CURLE_OK && s->received.body.size() == load.size,
                  "a direct request");
            latencies.push_back(ms_since(s->begun));
            curl_multi_remove_handle(multi, m->easy_handle);
            curl_easy_cleanup(m->easy_handle);
            if (started < load.requests) launch(*s);
        }
        if (static_cast<int>(latencies.size()) < load.requests)
            curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    const double seconds = ms_since(begun) / 1000;
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    return measures(std::move(latencies), seconds, usage);
}

void report(const Load& load, const std::vector<bench::Paired>& figures) {
    std::printf("%s, %d in flight, %d requests a round:\n", load.label, load.in_flight,
                load.requests);
    for (int m = 0; m < kMeasures; ++m) {
        const bench::Paired& f = figures[static_cast<std::size_t>(m)];
        // Often none on either side: a ratio would say nothing.
        if (m == kFaults) {
            std::printf("  %-11s proxy %.3f  direct %.3f\n", kMeasureNames[m], f.ours.median,
                        f.peer.median);
            continue;
        }
        std::printf("  %-11s proxy/direct %s  proxy %.3f  direct %.3f%s\n", kMeasureNames[m],
                    bench::spread_text(f.ratio, "%.3f").c_str(), f.ours.median, f.peer.median,
                    m == kPerSecond ? "  (higher is better)" : "");
    }
    const double p99 = figures[kP99].ratio.median;
    const double cpu = figures[kCpu].ratio.median;
    std::printf("  goals: p99 %.2fx (<= 1.3x: %s), cpu %.2fx (<= 1.5x: %s)\n", p99,
                p99 <= 1.3 ? "met" : "missed", cpu, cpu <= 1.5 ? "met" : "missed");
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
    Proxy proxy;
    auto state = std::make_shared<deskhost::DesktopHost>();
    proxy.app->state().manage(state);
    deskhost::register_desk_host_commands(proxy.table, build);
    check(!failed(proxy.call("desktop_host_start")), "starting the stand-in host");
    const std::string token = deskhost::desk_host_state_lock(*state)->host()->token;

    std::printf("desk room proxy against curl multi straight to the stand-in host, %d rounds; %s\n",
                rounds, bench::load_text().c_str());
    bench::print_like_for_like(
        "the proxy on a runtime like the program's (" +
        std::to_string(std::max(2u, std::thread::hardware_concurrency())) +
        " workers, 32 blocking threads), curl on one thread; both open a fresh connection per "
        "request, read with a " +
        std::to_string(deskhost::kHostReadBuffer / 1024) +
        " KiB buffer, keep the answer in memory (the proxy as the Base64 text of its reply) and "
        "send a new request as one ends; rounds take turns");
    const Load loads[] = {
        {"1 KiB answers at once", 1024, 0, 8, requests},
        {"1 MiB answers at once", std::size_t{1} << 20, 0, 8, requests},
        // Three answers per place in flight: enough for a p99 of all 32 places.
        {"1 KiB answers after 1 s", 1024, 1000, 32, 96},
    };
    for (const Load& load : loads) {
        report(load, bench::paired_rounds_of(
                         rounds, [&] { return through_proxy(proxy, load); },
                         [&] { return direct(token, load); }));
    }
    std::printf("%s at the end\n", bench::load_text().c_str());
    check(!failed(proxy.call("desktop_host_stop")), "stopping the stand-in host");
    return 0;
}
