// Relayed datagrams per CPU-second of the relay against coturn's turnserver (use-auth-secret),
// both driven by the same turnutils_uclient load between network namespaces this bench makes
// (tests/relay/netns.hpp): alternating rounds, the order flipped each round, the median of the
// per-round ratios with their spread, the absolute figures beside them and the load average.
// Then the relay with its budget in force under a load above its rate: the delivered rate
// against the 500000 bytes per second it allows. Root only.
//   vexil-relay-bench [rounds] [messages per client]
#include "relay/netns.hpp"
#include "relay/relay_auth.hpp"
#include "relay/turn/turn_test_client.hpp"
#include "support/child_process.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using turn::testing::TurnTestClient;
using turn::testing::UdpPeer;
using vexil::relay::relay_credential_password;
using vexil::relay::testing::Namespaces;
using vexil::testing::ChildOptions;
using vexil::testing::ChildProcess;

namespace {

const std::string kSecret = "bench-secret-0123456789";
constexpr int kClients = 10;

// User and system CPU seconds of a process so far.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

struct Run {
    double datagrams = 0;
    double cpu = 0;
    double seconds = 0;
    double rate() const { return cpu > 0 ? datagrams / cpu : 0; }
};

// One uclient load against the server on port; datagrams counts both directions.
Run drive(const Namespaces& ns, pid_t server, int port, int size, int messages,
          int clients = kClients) {
    std::string user = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count() +
                                      600);
    double cpu0 = cpu_seconds(server);
    auto t0 = std::chrono::steady_clock::now();
    ChildProcess uclient(ns.client.exec({"turnutils_uclient",
                                         "-c",
                                         "-s",
                                         "-m",
                                         std::to_string(clients),
                                         "-n",
                                         std::to_string(messages),
                                         "-l",
                                         std::to_string(size),
                                         "-z",
                                         "1",
                                         "-u",
                                         user,
                                         "-w",
                                         relay_credential_password(kSecret, user),
                                         "-e",
                                         "6.6.6.2",
                                         "-r",
                                         "3480",
                                         "-p",
                                         std::to_string(port),
                                         "5.5.5.1"}),
                         {.capture_errors = true});
    std::string out = uclient.output();
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.cpu = cpu_seconds(server) - cpu0;
    std::smatch m;
    if (std::regex_search(out, m, std::regex(R"(tot_send_msgs=(\d+), tot_recv_msgs=(\d+)\n)")))
        run.datagrams = std::stod(m[1]) + std::stod(m[2]);
    else
        std::fprintf(stderr, "uclient gave no totals:\n%s\n", out.c_str());
    return run;
}

// Bytes per second that reach the peer between the first and the fourth second of the load.
double budget_rate(const Namespaces& ns) {
    using namespace std::chrono;
    std::string user = std::to_string(
        duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + 600);
    TurnTestClient client(turn::Endpoint(asio::ip::make_address("5.5.5.1"), 3478), user,
                          relay_credential_password(kSecret, user),
                          asio::ip::make_address("5.5.5.2"), ns.client.udp_socket(AF_INET));
    UdpPeer peer(asio::ip::make_address("6.6.6.2"), ns.peer.udp_socket(AF_INET));
    if (!client.allocate().message || !client.permit(peer.local()).message) return 0;
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> counted{0};
    auto start = steady_clock::now();
    std::thread counter([&] {
        while (!done) {
            auto got = peer.receive(milliseconds(100));
            auto t = steady_clock::now() - start;
            if (got && t >= seconds(1) && t < seconds(4)) counted += got->size();
        }
    });
    const std::vector<std::uint8_t> payload(1200, 'x');
    for (int tick = 0; tick < 400; ++tick) {
        for (int i = 0; i < 20; ++i)
            client.send_indication(peer.local(), payload);
        std::this_thread::sleep_until(start + milliseconds(10 * (tick + 1)));
    }
    std::this_thread::sleep_for(milliseconds(200));
    done = true;
    counter.join();
    return static_cast<double>(counted.load()) / 3.0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    int messages = argc > 2 ? std::atoi(argv[2]) : 2000;
    Namespaces ns;
    if (!ns.setup()) {
        std::fprintf(stderr, "needs root for network namespaces\n");
        return 1;
    }
    // The servers never read their input: they are killed as soon as the bench ends.
    const ChildOptions server{.capture_errors = true, .grace = std::chrono::milliseconds(0)};
    ChildProcess peer(ns.peer.exec({"turnutils_peer", "-L", "6.6.6.2", "-p", "3480"}), server);
    ChildProcess ours({VEXIL_RELAY_SERVER, "3478", kSecret, "6.6.6.1", "lifted"}, server);
    ChildProcess coturn({"turnserver", "-n", "--no-cli", "--listening-ip", "5.5.5.1", "--relay-ip",
                         "6.6.6.1", "--listening-port", "3479", "--use-auth-secret",
                         "--static-auth-secret", kSecret, "--realm", "thevexil.app", "--no-tls",
                         "--no-dtls", "--log-file", "stdout", "--simple-log"},
                        server);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("relayed datagrams per CPU-second, %d clients x %d messages each way, %d rounds\n",
                kClients, messages, rounds);
    for (int size : {100, 1200}) {
        std::vector<double> ratios, our_rates, their_rates;
        for (int r = 0; r < rounds; ++r) {
            Run a, b;
            if (r % 2 == 0) {
                a = drive(ns, ours.pid(), 3478, size, messages);
                b = drive(ns, coturn.pid(), 3479, size, messages);
            } else {
                b = drive(ns, coturn.pid(), 3479, size, messages);
                a = drive(ns, ours.pid(), 3478, size, messages);
            }
            our_rates.push_back(a.rate());
            their_rates.push_back(b.rate());
            if (b.rate() > 0) ratios.push_back(a.rate() / b.rate());
            std::printf(
                "  %4d B round %d: relay %.0f/s (%.0f datagrams, %.3f CPU s)  coturn %.0f/s "
                "(%.0f datagrams, %.3f CPU s)\n",
                size, r + 1, a.rate(), a.datagrams, a.cpu, b.rate(), b.datagrams, b.cpu);
        }
        std::printf(
            "%4d B: ratio relay/coturn median %.2f (min %.2f, max %.2f); relay %.0f, coturn "
            "%.0f datagrams per CPU-second (medians)\n",
            size, median(ratios),
            ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end()),
            ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end()), median(our_rates),
            median(their_rates));
    }
    ours.stop();

    // The budget in force: one client sends 1200-byte datagrams at 2.4 MB/s for four seconds
    // to a peer that counts what arrives; after the first second (the full bucket's burst is
    // gone by then) the peer should see the relay's 500000 bytes per second.
    ChildProcess limited({VEXIL_RELAY_SERVER, "3478", kSecret, "6.6.6.1", "budget"}, server);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double rate = budget_rate(ns);
    limited.stop();
    std::printf("budget in force: %.0f bytes/s delivered in seconds 1-4 of a 2.4 MB/s load, "
                "%.1f %% of 500000\n",
                rate, 100 * rate / 500000);
    std::printf("load average: %s\n", load_average().c_str());
    return 0;
}
