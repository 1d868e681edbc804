// Relayed datagrams per CPU-second of the relay against coturn's turnserver (use-auth-secret),
// like with like: both servers get the same number of relay threads (one each, then the
// machine's cores each) and the same load between network namespaces this bench makes
// (tests/relay/netns.hpp), coturn's turnutils_peer echoing: once as ChannelData after a
// ChannelBind (what browsers and libnice send) and once as Send indications, at two sizes. Rounds
// alternate the two servers, the order flipped each round (bench/paired_rounds.hpp); every line
// says the threads, the message kind, the size, the rounds and the load. Then two figures of the
// relay alone: a Refresh round trip of one client while another makes thousands of CreatePermission
// requests (one relay thread, so both share it), and the delivered rate with its budget in force
// under a load above its rate. Root only.
//   vexil-relay-bench [rounds] [messages per client] [thread counts, e.g. 1,8]
#include "paired_rounds.hpp"
#include "relay/netns.hpp"
#include "relay/relay_auth.hpp"
#include "relay/turn/turn_test_client.hpp"
#include "support/child_process.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sstream>
#include <thread>

using turn::testing::TurnTestClient;
using turn::testing::UdpPeer;
using vexil::bench::load_text;
using vexil::bench::paired_rounds;
using vexil::bench::spread_text;
using vexil::relay::relay_credential_password;
using vexil::relay::testing::Namespaces;
using vexil::testing::ChildOptions;
using vexil::testing::ChildProcess;
using namespace std::chrono;

namespace {

const std::string kSecret = "bench-secret-0123456789";
constexpr int kClients = 10;
constexpr int kIntervalMs = 1;
const asio::ip::address kServerAddress = asio::ip::make_address("5.5.5.1");
const asio::ip::address kClientAddress = asio::ip::make_address("5.5.5.2");
const asio::ip::address kPeerAddress = asio::ip::make_address("6.6.6.2");
constexpr std::uint16_t kOurPort = 3478;
constexpr std::uint16_t kCoturnPort = 3479;

// User and system CPU seconds of a process so far, all its threads.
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

std::string fresh_user() {
    return std::to_string(duration_cast<seconds>(system_clock::now().time_since_epoch()).count() +
                          600);
}

std::unique_ptr<TurnTestClient> client_of(const Namespaces& ns, std::uint16_t port) {
    std::string user = fresh_user();
    return std::make_unique<TurnTestClient>(turn::Endpoint(kServerAddress, port), user,
                                            relay_credential_password(kSecret, user),
                                            kClientAddress, ns.client.udp_socket(AF_INET));
}

// Sends Binding requests from the client's namespace until the server on port answers one.
bool wait_serving(const Namespaces& ns, std::uint16_t port) {
    auto c = client_of(ns, port);
    for (int i = 0; i < 100; ++i) {
        c->socket().send(c->request(turn::method::binding, nullptr),
                         turn::Endpoint(kServerAddress, port));
        if (c->socket().receive(milliseconds(100))) return true;
    }
    return false;
}

enum class Kind { channel_data, send };

const char* kind_name(Kind k) {
    return k == Kind::channel_data ? "ChannelData" : "Send";
}

// One load against the server on port: kClients clients on sockets of the client's namespace
// each allocate, bind channel 0x4000 to the echoing peer (browsers and libnice number their
// channels from 0x4000; turnutils_uclient draws them up to 0x7FFF, which RFC 8656 refuses) or
// make a permission for it, then send a message of size bytes every kIntervalMs. Answers the
// server's datagrams per CPU-second, where datagrams counts both directions (each message out
// to the peer and its echo back).
double drive(const Namespaces& ns, pid_t server, std::uint16_t port, Kind kind, int size,
             int messages) {
    const turn::Endpoint address(kServerAddress, port);
    const turn::Endpoint echo(kPeerAddress, 3480);
    const std::vector<std::uint8_t> payload(static_cast<std::size_t>(size), 'x');
    std::vector<std::unique_ptr<TurnTestClient>> clients;
    std::vector<std::vector<std::uint8_t>> framed;
    for (int i = 0; i < kClients; ++i) {
        auto c = client_of(ns, port);
        auto allocated = c->allocate();
        auto ready = kind == Kind::channel_data ? c->bind_channel(0x4000, echo) : c->permit(echo);
        if (allocated.error_code() || !ready.message || ready.error_code()) {
            std::fprintf(stderr, "client set-up failed: %d %d\n", allocated.error_code(),
                         ready.error_code());
            return 0;
        }
        std::vector<std::uint8_t> bytes(size + 64);
        if (kind == Kind::channel_data) {
            bytes = {0x40, 0x00, static_cast<std::uint8_t>(size >> 8),
                     static_cast<std::uint8_t>(size)};
            bytes.insert(bytes.end(), payload.begin(), payload.end());
        } else {
            turn::StunWriter w(bytes, turn::method::send, turn::StunClass::indication,
                               turn::testing::fresh_id());
            w.add_address(turn::attr::xor_peer_address, echo);
            w.add(turn::attr::data, payload);
            bytes.resize(w.size());
        }
        framed.push_back(std::move(bytes));
        clients.push_back(std::move(c));
    }
    std::atomic<bool> sent_all{false};
    std::uint64_t received = 0;
    double cpu0 = cpu_seconds(server);
    // Counts what comes back until the sending has ended and 300 ms pass without a datagram.
    std::thread counter([&] {
        std::vector<pollfd> fds;
        for (auto& c : clients)
            fds.push_back({c->socket().fd(), POLLIN, 0});
        std::vector<std::uint8_t> buf(70000);
        for (;;) {
            int n = ::poll(fds.data(), fds.size(), 300);
            if (n == 0 && sent_all) break;
            for (auto& f : fds)
                while (f.revents && ::recv(f.fd, buf.data(), buf.size(), MSG_DONTWAIT) >= 0)
                    ++received;
        }
    });
    auto start = steady_clock::now();
    for (int m = 0; m < messages; ++m) {
        for (std::size_t i = 0; i < clients.size(); ++i)
            clients[i]->socket().send(framed[i], address);
        std::this_thread::sleep_until(start + milliseconds(kIntervalMs * (m + 1)));
    }
    sent_all = true;
    counter.join();
    double cpu = cpu_seconds(server) - cpu0;
    for (auto& c : clients)
        c->call(turn::method::refresh,
                [](turn::StunWriter& w) { w.add_u32(turn::attr::lifetime, 0); });
    double datagrams = static_cast<double>(messages) * kClients + static_cast<double>(received);
    return cpu > 0 ? datagrams / cpu : 0;
}

std::vector<int> thread_counts(const char* arg) {
    std::vector<int> out;
    if (arg) {
        std::stringstream list(arg);
        std::string item;
        while (std::getline(list, item, ','))
            out.push_back(std::max(1, std::atoi(item.c_str())));
        return out;
    }
    int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    out.push_back(1);
    if (cores > 1) out.push_back(cores);
    return out;
}

void compare(const Namespaces& ns, int threads, int rounds, int messages) {
    const ChildOptions server{.capture_errors = true, .grace = milliseconds(0)};
    ChildProcess ours({VEXIL_RELAY_SERVER, std::to_string(kOurPort), kSecret, "6.6.6.1", "lifted",
                       std::to_string(threads)},
                      server);
    ChildProcess coturn({"turnserver",
                         "-n",
                         "--no-cli",
                         "--listening-ip",
                         "5.5.5.1",
                         "--relay-ip",
                         "6.6.6.1",
                         "--listening-port",
                         std::to_string(kCoturnPort),
                         "--relay-threads",
                         std::to_string(threads),
                         "--use-auth-secret",
                         "--static-auth-secret",
                         kSecret,
                         "--realm",
                         "thevexil.app",
                         "--no-tls",
                         "--no-dtls",
                         "--log-file",
                         "stdout",
                         "--simple-log"},
                        server);
    if (!wait_serving(ns, kOurPort) || !wait_serving(ns, kCoturnPort)) {
        std::fprintf(stderr, "a server did not start\n");
        return;
    }
    for (Kind kind : {Kind::channel_data, Kind::send})
        for (int size : {100, 1200}) {
            auto p = paired_rounds(
                rounds, [&] { return drive(ns, ours.pid(), kOurPort, kind, size, messages); },
                [&] { return drive(ns, coturn.pid(), kCoturnPort, kind, size, messages); });
            std::printf("%d relay thread%s each, %-11s %4d B: relay/coturn %s  relay %s, coturn %s "
                        "datagrams per CPU-second (%d rounds of %d clients x %d messages every "
                        "%d ms, both ways; %s)\n",
                        threads, threads == 1 ? "" : "s", kind_name(kind), size,
                        spread_text(p.ratio).c_str(), spread_text(p.ours, "%.0f").c_str(),
                        spread_text(p.peer, "%.0f").c_str(), rounds, kClients, messages,
                        kIntervalMs, load_text().c_str());
        }
}

// Round trips of one client's Refresh requests while another client of the same relay thread
// makes CreatePermission requests of 28 new peers each, one after the other: the median and
// the longest, in milliseconds, and how the other client's requests were answered.
void refresh_under_flood(const Namespaces& ns) {
    const ChildOptions server{.capture_errors = true, .grace = milliseconds(0)};
    ChildProcess ours(
        {VEXIL_RELAY_SERVER, std::to_string(kOurPort), kSecret, "6.6.6.1", "lifted", "1"}, server);
    if (!wait_serving(ns, kOurPort)) return;
    auto flooder = client_of(ns, kOurPort);
    auto victim = client_of(ns, kOurPort);
    if (!flooder->allocate().message || !victim->allocate().message) return;
    constexpr int kRequests = 3000;
    std::atomic<bool> done{false};
    int granted = 0, refused = 0;
    std::thread flood([&] {
        for (int n = 0; n < kRequests; ++n) {
            auto a = flooder->permit_all([n](turn::StunWriter& w) {
                for (int i = 0; i < 28; ++i)
                    w.add_address(
                        turn::attr::xor_peer_address,
                        turn::Endpoint(
                            asio::ip::address_v4(0x0A000000u + std::uint32_t(n * 28 + i)), 9));
            });
            (a.error_code() ? refused : granted) += 1;
        }
        done = true;
    });
    std::vector<double> trips;
    while (!done) {
        auto t0 = steady_clock::now();
        if (victim->call(turn::method::refresh, nullptr).message)
            trips.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    }
    flood.join();
    std::sort(trips.begin(), trips.end());
    if (trips.empty()) return;
    std::printf("Refresh round trip while another client makes %d CreatePermission requests of "
                "28 peers each (%d granted, %d refused), one relay thread: median %.2f ms, "
                "longest %.2f ms over %zu Refreshes (%s)\n",
                kRequests, granted, refused, trips[trips.size() / 2], trips.back(), trips.size(),
                load_text().c_str());
}

// Bytes per second that reach the peer between the first and the fourth second of a load
// above the budget's rate.
double budget_rate(const Namespaces& ns) {
    auto client = client_of(ns, kOurPort);
    UdpPeer peer(kPeerAddress, ns.peer.udp_socket(AF_INET));
    if (!client->allocate().message || !client->permit(peer.local()).message) return 0;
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
            client->send_indication(peer.local(), payload);
        std::this_thread::sleep_until(start + milliseconds(10 * (tick + 1)));
    }
    std::this_thread::sleep_for(milliseconds(200));
    done = true;
    counter.join();
    return static_cast<double>(counted.load()) / 3.0;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    int messages = argc > 2 ? std::atoi(argv[2]) : 2000;
    std::vector<int> threads = thread_counts(argc > 3 ? argv[3] : nullptr);
    Namespaces ns;
    if (!ns.setup()) {
        std::fprintf(stderr, "needs root for network namespaces\n");
        return 1;
    }
    // The servers never read their input: they are killed as soon as the bench ends.
    ChildProcess echo(ns.peer.exec({"turnutils_peer", "-L", "6.6.6.2", "-p", "3480"}),
                      {.capture_errors = true, .grace = milliseconds(0)});
    vexil::bench::print_like_for_like(
        "both servers get the same relay thread count (--relay-threads for coturn), the same "
        "load from one generator (" +
        std::to_string(kClients) + " clients, one message every " + std::to_string(kIntervalMs) +
        " ms each: ChannelData on channel 0x4000 after a ChannelBind, or Send indications), "
        "coturn's turnutils_peer echoing; a datagram is one relayed message in either "
        "direction; CPU is the whole server process's, user and system");
    std::printf("relayed datagrams per CPU-second, relay/coturn (median [10th-90th percentile] "
                "of the rounds)\n");
    for (int t : threads)
        compare(ns, t, rounds, messages);
    refresh_under_flood(ns);

    // The budget in force: one client sends 1200-byte datagrams at 2.4 MB/s for four seconds
    // to a peer that counts what arrives; after the first second (the full bucket's burst is
    // gone by then) the peer should see the relay's 500000 bytes per second.
    ChildProcess limited(
        {VEXIL_RELAY_SERVER, std::to_string(kOurPort), kSecret, "6.6.6.1", "budget", "1"},
        {.capture_errors = true, .grace = milliseconds(0)});
    if (!wait_serving(ns, kOurPort)) return 1;
    double rate = budget_rate(ns);
    std::printf("budget in force: %.0f bytes/s delivered in seconds 1-4 of a 2.4 MB/s load, "
                "%.1f %% of 500000 (%s)\n",
                rate, 100 * rate / 500000, load_text().c_str());
    return 0;
}
