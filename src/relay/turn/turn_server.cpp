#include "relay/turn/turn_server.hpp"

#include "base/sys_error.hpp"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace turn {

namespace {

// How many batches one socket may take in a row before the others get their turn.
constexpr int kBatchesPerTurn = 8;

// The epoll tags of a relay thread: its wake-up, its listener, and its allocations' relayed
// sockets, whose tags are their ids moved past the first two.
constexpr std::uint64_t kWakeTag = 0;
constexpr std::uint64_t kListenerTag = 1;
constexpr std::uint64_t kFirstAllocationTag = 2;

std::size_t characters(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// epoll_wait's time-out until then, rounded up: -1 (no time-out) for the end of time.
int milliseconds_until(Clock::time_point then) {
    if (then == Clock::time_point::max()) return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(then - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(wait, 0, std::numeric_limits<int>::max()));
}

void report(const char* where, const std::string& what) {
    std::fprintf(stderr, "turn server %s: %s\n", where, what.c_str());
}

bool add_to(int epoll, int fd, std::uint64_t tag) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = tag;
    return ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) == 0;
}

} // namespace

// One relay thread with its listener, its epoll set and its core.
class TurnServer::Shard final : public TurnTransport {
public:
    Shard(vexil::UniqueFd listener, const ServerOptions& options, const NonceIssuer& nonces)
        : options_(options), listener_(std::move(listener)), epoll_(::epoll_create1(EPOLL_CLOEXEC)),
          wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          to_clients_(listener_.get(), options.dropped), core_(options, nonces, *this) {}

    // The system error's description when the epoll set cannot be made, or empty.
    std::string prepare() {
        if (!epoll_ || !wake_ || !add_to(epoll_.get(), wake_.get(), kWakeTag) ||
            !add_to(epoll_.get(), listener_.get(), kListenerTag))
            return vexil::last_sys_error_text();
        return {};
    }

    void start() {
        thread_ = std::thread([this] { run(); });
        pthread_setname_np(thread_.native_handle(), "turn-relay");
    }

    // Asks the thread to end and waits for it; the core is then this caller's.
    void stop() {
        stopping_ = true;
        std::uint64_t one = 1;
        if (::write(wake_.get(), &one, sizeof one) < 0)
            report("stop", vexil::last_sys_error_text());
        if (thread_.joinable()) thread_.join();
    }

    std::span<std::uint8_t> scratch() override { return to_clients_.scratch(); }
    void to_client(std::span<const std::uint8_t> bytes, const Endpoint& client) override {
        to_clients_.add(bytes, client);
    }
    void watch(Allocation& a) override {
        if (!add_to(epoll_.get(), a.socket->native_handle(), a.id + kFirstAllocationTag))
            // Its peers' datagrams will not be read; the allocation still ends in time.
            report("relayed socket", vexil::last_sys_error_text());
        watched_[a.id] = &a;
    }
    void unwatch(Allocation& a) override {
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, a.socket->native_handle(), nullptr);
        watched_.erase(a.id);
    }

private:
    void run() {
        std::array<epoll_event, 64> events;
        // Sweeps are a sweep interval apart at least, so that many expiries close together
        // cost one sweep; between them the thread sleeps until a datagram or the next expiry.
        Clock::time_point last_sweep = Clock::now();
        while (!stopping_.load(std::memory_order_relaxed)) {
            const Clock::time_point due =
                std::max(core_.next_expiry(), last_sweep + options_.sweep_interval);
            int n = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()),
                                 milliseconds_until(due));
            if (n < 0 && errno != EINTR) {
                report("wait", vexil::last_sys_error_text());
                return;
            }
            Clock::time_point now = Clock::now();
            for (int i = 0; i < n; ++i)
                serve(events[static_cast<std::size_t>(i)].data.u64, now);
            if (now >= due) {
                guarded("sweep", [&] { core_.sweep(now); });
                last_sweep = now;
            }
        }
    }

    void serve(std::uint64_t tag, Clock::time_point now) {
        if (tag == kListenerTag) {
            guarded("listener", [&] {
                serve_socket([&](std::error_code& ec) {
                    batch_.receive(listener_.get(), ec);
                    for (std::size_t i = 0; i < batch_.size(); ++i)
                        core_.from_client(batch_[i], now);
                });
            });
        } else if (tag >= kFirstAllocationTag) {
            // An allocation that ended earlier in this turn has left watched_.
            auto it = watched_.find(tag - kFirstAllocationTag);
            if (it == watched_.end()) return;
            Allocation& a = *it->second;
            guarded("relayed socket", [&] {
                serve_socket([&](std::error_code& ec) {
                    a.socket->receive_from(batch_, ec);
                    for (std::size_t i = 0; i < batch_.size(); ++i)
                        core_.from_peer(a, batch_[i], now);
                });
            });
        }
    }

    // Takes batches off one socket with take() while they come full, up to kBatchesPerTurn,
    // sending the answers of each before the next overwrites its datagrams.
    template <class Take> void serve_socket(Take take) {
        for (int turn = 0; turn < kBatchesPerTurn; ++turn) {
            std::error_code ec;
            take(ec);
            to_clients_.flush();
            if (batch_.taken() < ReceiveBatch::kSlots) break;
        }
    }

    // A failure (memory) costs the datagrams at hand, never the thread.
    template <class F> void guarded(const char* where, F f) {
        try {
            f();
        } catch (const std::exception& e) {
            report(where, e.what());
        }
    }

    const ServerOptions& options_;
    vexil::UniqueFd listener_;
    vexil::UniqueFd epoll_;
    vexil::UniqueFd wake_;
    // The relayed sockets in the epoll set, by allocation id.
    std::unordered_map<std::uint64_t, Allocation*> watched_;
    SendBatch to_clients_;
    ReceiveBatch batch_;
    // After the members it uses: its end unwatches what is left.
    TurnCore core_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

TurnServer::TurnServer(ServerOptions options)
    : options_(std::move(options)), nonces_(options_.nonce_lifetime) {}

TurnServer::~TurnServer() {
    close();
}

ServerStart TurnServer::start(std::vector<vexil::UniqueFd> listeners, ServerOptions options) {
    if (options.realm.empty() || characters(options.realm) >= 128)
        return {nullptr, "realm must be 1 to 127 characters"};
    if (!options.auth || !options.allocator || !options.allocator->validate())
        return {nullptr, "invalid relay allocator"};
    if (listeners.empty()) return {nullptr, "no listener"};
    std::unique_ptr<TurnServer> server(new TurnServer(std::move(options)));
    try {
        for (vexil::UniqueFd& listener : listeners) {
            auto shard =
                std::make_unique<Shard>(std::move(listener), server->options_, server->nonces_);
            if (std::string e = shard->prepare(); !e.empty()) return {nullptr, e};
            server->shards_.push_back(std::move(shard));
        }
        for (auto& shard : server->shards_)
            shard->start();
    } catch (const std::system_error& e) {
        // The threads started so far are stopped as the server goes.
        return {nullptr, vexil::sys_error_text(e.code().value())};
    } catch (const std::exception& e) {
        return {nullptr, e.what()};
    }
    return {std::move(server), {}};
}

void TurnServer::close() {
    for (auto& shard : shards_)
        shard->stop();
    // Every thread has ended: the cores are this thread's to end.
    shards_.clear();
}

} // namespace turn
