// The WebRTC bridge against two Chromium peers of one page, each measured in the same run:
// data-channel messages per second at 100 bytes and MB/s at 16 KiB (ordered), once between two
// bridges' connections directly and once through the command path (one rtc_send per message,
// the messages arriving as events on the receiver's channel), and the time from rtc_create to
// both connections "connected". It makes a network namespace of its own first, so run it as
// root; the page is served on 127.0.0.1 of that namespace.
//
// Chromium runs in many processes and loses more to a busy machine than the bridge does, so a
// ratio taken on a loaded machine flatters the bridge. The 16 KiB figures come twice: at the
// machine's own load (take them at a low one, below 2) and under a load that the bench makes
// with stress-ng (bench/background_load.hpp; by default a worker on every processor). Pinning
// the bench to a few cores puts Chromium, its child, on the same ones.
//
//     sudo build/release/bench/vexil-rtc-bench [rounds] [stress-ng arguments... | none]
//     sudo taskset -c 2-3 build/release/bench/vexil-rtc-bench [rounds]
#include "background_load.hpp"
#include "paired_rounds.hpp"
#include "rtc/browser_peer.hpp"
#include "rtc/commands.hpp"
#include "rtc/gst_peer_connection.hpp"
#include "rtc/native_rtc.hpp"
#include "rtc/private_network.hpp"
#include "support/command_harness.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vexil;
using Clock = std::chrono::steady_clock;

// Flow control of every sender: once the buffer holds more than kHigh, wait until it has
// drained to kLow.
constexpr std::uint64_t kHigh = 1 << 20;
constexpr std::uint64_t kLow = 256 << 10;

struct Load {
    const char* name;
    std::size_t size;
    std::size_t count;
};
constexpr Load kSmall{"100 B messages", 100, 5000};
constexpr Load kLarge{"16 KiB messages", 16384, 640};

// How often the set-up loops look for fresh candidates and the connected states: a page hears
// of both as events, at once, and a poll every millisecond would add up to a millisecond to
// each hop of a set-up that takes tens of them.
constexpr auto kPoll = std::chrono::microseconds(100);
constexpr int kPolls = 120000; // 12 s

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void check(const Status& s) {
    if (!s) throw std::runtime_error(s.error());
}

// What the stack's threads report to the bench's thread, under the mutex.
struct Watch {
    std::mutex mutex;
    std::condition_variable cv;

    // Waits until done() holds, for at most 60 s.
    template <class F> void wait(F done) {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(60), done))
            throw std::runtime_error("timed out");
    }
};

struct Shared : Watch {
    std::vector<std::string> candidates[2];
    bool connected[2] = {false, false};
    std::shared_ptr<rtc::DataChannel> receiving;
    std::size_t received = 0;
};

// Two connections of the platform's stack wired to each other without the command layer.
class DirectPair {
public:
    DirectPair() {
        peers_[0] = make(0);
        peers_[1] = make(1);
        auto channel = peers_[0]->create_data_channel("bench", true);
        if (!channel) throw std::runtime_error(channel.error());
        sending_ = *channel;
        auto offer = peers_[0]->create_offer(false);
        check(peers_[0]->set_description(false, *offer));
        check(peers_[1]->set_description(true, *offer));
        auto answer = peers_[1]->create_answer();
        check(peers_[1]->set_description(false, *answer));
        check(peers_[0]->set_description(true, *answer));
        std::size_t handed[2] = {0, 0};
        const auto ready = [&] {
            std::lock_guard lock(shared_->mutex);
            return shared_->connected[0] && shared_->connected[1] && shared_->receiving;
        };
        for (int i = 0; i < kPolls && !ready(); ++i) {
            relay(0, handed[0]);
            relay(1, handed[1]);
            std::this_thread::sleep_for(kPoll);
        }
        shared_->wait([&] { return shared_->receiving != nullptr; });
        rtc::DataChannelHandlers receiver;
        receiver.on_message = [shared = shared_](std::string_view, bool) {
            std::lock_guard lock(shared->mutex);
            ++shared->received;
            shared->cv.notify_all();
        };
        receiving_ = shared_->receiving;
        receiving_->set_handlers(std::move(receiver));
        rtc::DataChannelHandlers sender;
        sender.on_buffered_low = [shared = shared_] { shared->cv.notify_all(); };
        sending_->set_handlers(std::move(sender));
        sending_->set_low_threshold(kLow);
        for (int i = 0; i < 6000 && !(open(*sending_) && open(*receiving_)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    ~DirectPair() {
        peers_[0]->close();
        peers_[1]->close();
    }

    double send(const Load& load) {
        const std::string text(load.size, 'x');
        {
            std::lock_guard lock(shared_->mutex);
            shared_->received = 0;
        }
        const auto start = Clock::now();
        for (std::size_t i = 0; i < load.count; ++i) {
            if (sending_->buffered_amount() > kHigh) {
                // The low signal can come early or be missed: the amount is read again.
                std::unique_lock lock(shared_->mutex);
                while (sending_->buffered_amount() > kLow)
                    shared_->cv.wait_for(lock, std::chrono::milliseconds(2));
            }
            check(sending_->send_text(text));
        }
        shared_->wait([&] { return shared_->received >= load.count; });
        return since(start);
    }

private:
    static bool open(const rtc::DataChannel& c) { return c.state() == rtc::ChannelState::open; }

    std::shared_ptr<rtc::PeerConnection> make(int side) {
        rtc::PeerObserver o;
        o.on_candidate = [shared = shared_, side](std::optional<std::string> c) {
            std::lock_guard lock(shared->mutex);
            if (c && !c->empty()) shared->candidates[side].push_back(*c);
        };
        o.on_connection = [shared = shared_, side](rtc::ConnectionState s) {
            std::lock_guard lock(shared->mutex);
            if (s == rtc::ConnectionState::connected) shared->connected[side] = true;
            shared->cv.notify_all();
        };
        o.on_data_channel = [shared = shared_](std::shared_ptr<rtc::DataChannel> channel) {
            std::lock_guard lock(shared->mutex);
            shared->receiving = std::move(channel);
            shared->cv.notify_all();
        };
        auto peer = rtc::gst::make_peer_connection({}, std::move(o));
        if (!peer) throw std::runtime_error(peer.error());
        return *peer;
    }

    // Hands the candidates that `side` gathered since the last call to the other side.
    void relay(int side, std::size_t& handed) {
        std::vector<std::string> fresh;
        {
            std::lock_guard lock(shared_->mutex);
            const auto& all = shared_->candidates[side];
            fresh.assign(all.begin() + static_cast<std::ptrdiff_t>(handed), all.end());
            handed = all.size();
        }
        for (const std::string& text : fresh)
            if (auto c = rtc::parse_ice_candidate(rtc::candidate_value(text)))
                check(peers_[1 - side]->add_ice_candidate(*c));
    }

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::shared_ptr<rtc::PeerConnection> peers_[2];
    std::shared_ptr<rtc::DataChannel> sending_, receiving_;
};

// One bridge of its own (registry, runtime, command table), as a running program has one, whose
// connections come and go; the events channel of its current connection is watched.
class Bridge {
public:
    Bridge() {
        harness_.app().state().manage(std::make_shared<rtc::NativeRtc>());
        register_rtc_commands(harness_.table());
        harness_.app().set_channel_sink(
            [shared = shared_](std::string_view, std::uint32_t channel, const ChannelMessage& m) {
                const auto* e = std::get_if<Json>(&m);
                if (e == nullptr) return;
                std::lock_guard lock(shared->mutex);
                // What an earlier connection still says is not this one's.
                if (channel != shared->channel) return;
                const std::string kind = e->value("kind", "");
                if (kind == "message")
                    ++shared->received;
                else if (kind == "icecandidate" && !(*e)["candidate"].is_null())
                    shared->candidates.push_back((*e)["candidate"]);
                else if (kind == "connection" && e->value("state", "") == "connected")
                    shared->connected = true;
                else if (kind == "open")
                    shared->open = true;
                else if (kind == "bufferedlow")
                    ++shared->lows;
                shared->cv.notify_all();
            });
    }

    Json ok(const std::string& name, Json args) {
        Reply r = harness_.call(name, std::move(args));
        if (const auto* e = std::get_if<Error>(&r)) throw std::runtime_error(name + ": " + e->text);
        return std::get<Json>(r);
    }

    struct State : Watch {
        std::uint32_t channel = 0; // the events channel of the current connection
        std::vector<Json> candidates;
        bool connected = false;
        bool open = false;
        std::size_t received = 0;
        std::size_t lows = 0; // "bufferedlow" events so far
    };
    const std::shared_ptr<State>& state() { return shared_; }

    // Creates a connection whose events come on a channel of its own, watched from now on.
    void create() {
        std::string channel;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->channel = ++channels_;
            shared_->candidates.clear();
            shared_->connected = shared_->open = false;
            shared_->received = shared_->lows = 0;
            channel = "__CHANNEL__:" + std::to_string(shared_->channel);
        }
        id = ok("rtc_create", {{"config", Json::object()}, {"events", channel}})
                 .get<std::uint32_t>();
    }

    std::uint32_t id = 0;

private:
    testing::CommandHarness harness_;
    std::shared_ptr<State> shared_ = std::make_shared<State>();
    std::uint32_t channels_ = 0;
};

// A connection of each of two bridges, negotiating through their commands; `connected_in` is
// the time from the first rtc_create to both connections "connected".
class CommandPair {
public:
    CommandPair(Bridge& a, Bridge& b) : a_(a), b_(b) {
        const auto start = Clock::now();
        a_.create();
        b_.create();
        channel_ =
            a_.ok("rtc_create_data_channel", {{"id", a_.id}, {"label", "bench"}, {"ordered", true}})
                .get<std::uint32_t>();
        Json offer = a_.ok("rtc_create_offer", {{"id", a_.id}, {"iceRestart", false}});
        a_.ok("rtc_set_description", {{"id", a_.id}, {"remote", false}, {"description", offer}});
        b_.ok("rtc_set_description", {{"id", b_.id}, {"remote", true}, {"description", offer}});
        Json answer = b_.ok("rtc_create_answer", {{"id", b_.id}});
        b_.ok("rtc_set_description", {{"id", b_.id}, {"remote", false}, {"description", answer}});
        a_.ok("rtc_set_description", {{"id", a_.id}, {"remote", true}, {"description", answer}});
        std::size_t handed[2] = {0, 0};
        for (int i = 0; i < kPolls && !(connected(a_) && connected(b_)); ++i) {
            relay(a_, handed[0], b_);
            relay(b_, handed[1], a_);
            std::this_thread::sleep_for(kPoll);
        }
        connected_in = since(start);
        a_.state()->wait([&] { return a_.state()->open; });
        b_.state()->wait([&] { return b_.state()->open; });
        a_.ok("rtc_set_low_threshold", {{"id", a_.id}, {"channel", channel_}, {"threshold", kLow}});
    }

    ~CommandPair() {
        a_.ok("rtc_close", {{"id", a_.id}});
        b_.ok("rtc_close", {{"id", b_.id}});
    }

    double send(const Load& load) {
        const std::string text(load.size, 'x');
        auto& in = *b_.state();
        {
            std::lock_guard lock(in.mutex);
            in.received = 0;
        }
        const auto start = Clock::now();
        auto& out = *a_.state();
        for (std::size_t i = 0; i < load.count; ++i) {
            std::size_t lows = 0;
            {
                std::lock_guard lock(out.mutex);
                lows = out.lows;
            }
            const auto buffered =
                a_.ok("rtc_send", {{"id", a_.id}, {"channel", channel_}, {"data", text}})
                    .get<std::uint64_t>();
            // The answer says how much is buffered; as a page would, the sender then waits for
            // the next "bufferedlow" (which may come early: the next answer tells again).
            if (buffered > kHigh) {
                std::unique_lock lock(out.mutex);
                out.cv.wait_for(lock, std::chrono::milliseconds(100),
                                [&] { return out.lows > lows; });
            }
        }
        in.wait([&] { return in.received >= load.count; });
        return since(start);
    }

    double connected_in = 0;

private:
    static bool connected(Bridge& b) {
        std::lock_guard lock(b.state()->mutex);
        return b.state()->connected;
    }

    static void relay(Bridge& from, std::size_t& handed, Bridge& to) {
        std::vector<Json> fresh;
        {
            std::lock_guard lock(from.state()->mutex);
            const auto& all = from.state()->candidates;
            fresh.assign(all.begin() + static_cast<std::ptrdiff_t>(handed), all.end());
            handed = all.size();
        }
        for (const Json& c : fresh)
            to.ok("rtc_add_ice_candidate", {{"id", to.id}, {"candidate", c}});
    }

    Bridge &a_, &b_;
    std::uint32_t channel_ = 0;
};

void print(const char* what, const bench::Paired& p, double units, const char* unit) {
    // Rates: units per second; the ratio is ours over the peer's, so above 1 is faster.
    bench::Spread ours{units / p.ours.median, units / p.ours.high, units / p.ours.low};
    bench::Spread peer{units / p.peer.median, units / p.peer.high, units / p.peer.low};
    bench::Spread ratio{1 / p.ratio.median, 1 / p.ratio.high, 1 / p.ratio.low};
    std::printf("%-34s %s x Chromium   (bridge %s %s, Chromium %s %s; %s)\n", what,
                bench::spread_text(ratio).c_str(), bench::spread_text(ours, "%.0f").c_str(), unit,
                bench::spread_text(peer, "%.0f").c_str(), unit, bench::load_text().c_str());
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    std::vector<std::string> stress(argv + std::min(argc, 2), argv + argc);
    if (stress.empty()) stress = {"--cpu", "0"};
    if (stress == std::vector<std::string>{"none"}) stress.clear();
    const std::string failure = testing::enter_linked_network();
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    try {
        setenv("RTC_PEER_PAGE", VEXIL_RTC_BENCH_PAGE, 1);
        // A media permission, granted without asking and with a fake device, so that Chromium
        // hands out host candidates.
        setenv("RTC_PEER_ARGS", "--use-fake-ui-for-media-stream --use-fake-device-for-media-stream",
               1);
        testing::BrowserPeer chromium(VEXIL_RTC_BROWSER_PEER);
        chromium.call("setup");
        bench::print_like_for_like(
            "one ordered channel between two connections of one process on each side (two "
            "bridges; two RTCPeerConnections of one page), the same messages, the same flow "
            "control (wait below " +
            std::to_string(kLow >> 10) + " KiB buffered once past " + std::to_string(kHigh >> 10) +
            " KiB), and the same cores (the load line names them)");
        std::printf("%d rounds, order flipped each round; median [10th-90th percentile]\n", rounds);

        Bridge left, right;
        const auto connect = bench::paired_rounds(
            rounds, [&] { return CommandPair(left, right).connected_in; },
            [&] { return chromium.call("connect").get<double>(); });
        std::printf("%-34s %s x Chromium's time   (bridge %s ms, Chromium %s ms; %s)\n",
                    "rtc_create to connected", bench::spread_text(connect.ratio).c_str(),
                    bench::spread_text({connect.ours.median * 1e3, connect.ours.low * 1e3,
                                        connect.ours.high * 1e3},
                                       "%.0f")
                        .c_str(),
                    bench::spread_text({connect.peer.median * 1e3, connect.peer.low * 1e3,
                                        connect.peer.high * 1e3},
                                       "%.0f")
                        .c_str(),
                    bench::load_text().c_str());

        DirectPair direct;
        CommandPair commands(left, right);
        const auto messages = [&](const Load& load, const std::string& when) {
            const auto browser = [&] {
                return chromium
                    .call("send", {{"size", load.size},
                                   {"count", load.count},
                                   {"high", kHigh},
                                   {"low", kLow}})
                    .get<double>();
            };
            const bool small = load.size == kSmall.size;
            const double units = small ? double(load.count) : double(load.count * load.size) / 1e6;
            const char* unit = small ? "msg/s" : "MB/s";
            print(("direct, " + std::string(load.name) + when).c_str(),
                  bench::paired_rounds(
                      rounds, [&] { return direct.send(load); }, browser),
                  units, unit);
            print(("commands, " + std::string(load.name) + when).c_str(),
                  bench::paired_rounds(
                      rounds, [&] { return commands.send(load); }, browser),
                  units, unit);
        };
        for (const Load& load : {kSmall, kLarge})
            messages(load, "");
        // The ratio at a high load as well, whatever the machine's own load is.
        if (!stress.empty()) {
            bench::BackgroundLoad busy(stress);
            if (busy.running()) {
                std::printf("under %s:\n", busy.text().c_str());
                messages(kLarge, ", loaded");
                if (!busy.still_running())
                    std::printf("  (stress-ng ended before these rounds did: they are not all "
                                "under its load)\n");
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
