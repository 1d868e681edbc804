// Discovery end to end in the test's own network namespace: the session against other daemons
// on the same loopback, which advertise as other instances or watch what this one advertises.
#include "nearby/advertisement.hpp"
#include "nearby/mdns_daemon.hpp"
#include "nearby/network_fixture.hpp"
#include "nearby/session.hpp"

#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace vexil::nearby {
namespace {

using testing::OwnNetworkTest;
using testing::wait_for_peers;
using Kind = BrowseEvent::Kind;

// Another instance in the same namespace, published by a daemon of its own.
std::unique_ptr<MdnsDaemon> advertise(const Advertisement& ad) {
    auto daemon = MdnsDaemon::start(ad.host_name);
    EXPECT_TRUE(daemon) << daemon.error();
    if (!daemon) return nullptr;
    EXPECT_TRUE((*daemon)->register_service(ad));
    return std::move(*daemon);
}

// A daemon that only browses, and keeps every event it sees.
class Observer {
public:
    Observer() {
        auto daemon = MdnsDaemon::start("vexil-observer.local.");
        EXPECT_TRUE(daemon) << daemon.error();
        daemon_ = std::move(*daemon);
        auto stream = daemon_->browse("");
        EXPECT_TRUE(stream);
        thread_ = std::thread([this, stream = *stream] {
            while (auto e = stream->pop()) {
                std::lock_guard lock(mutex_);
                events_.push_back(std::move(*e));
                changed_.notify_all();
            }
        });
    }
    ~Observer() {
        daemon_->shutdown();
        thread_.join();
    }
    // Waits until the last event about full_name is of kind; false when it is not at the end of
    // the test's patience.
    bool wait_last(const std::string& full_name, Kind kind) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, vexil::testing::patience(), [&] {
            for (auto it = events_.rbegin(); it != events_.rend(); ++it)
                if (it->full_name == full_name) return it->kind == kind;
            return false;
        });
    }
    std::optional<BrowseEvent> last(const std::string& full_name) {
        std::lock_guard lock(mutex_);
        for (auto it = events_.rbegin(); it != events_.rend(); ++it)
            if (it->full_name == full_name) return *it;
        return std::nullopt;
    }

private:
    std::unique_ptr<MdnsDaemon> daemon_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<BrowseEvent> events_;
    std::thread thread_;
};

const std::string kAnna = "Anna's laptop ab12._thevexil._tcp.local.";

TEST_F(OwnNetworkTest, FindsAnotherInstanceAndNeverItself) {
    Observer observer;
    ASSERT_TRUE(nearby_start("Anna's laptop", "ab12", "key1"));
    auto other = advertise(make_advertisement("Desk", "peer_0001", "kp"));
    // The own service is out there, resolvable by others...
    ASSERT_TRUE(observer.wait_last(kAnna, Kind::resolved));
    const std::vector<TxtProperty> expected{
        {"app", "thevexil"}, {"v", "1"}, {"n", "Anna's laptop"}, {"h", "ab12"}, {"k", "key1"}};
    const auto seen = observer.last(kAnna);
    ASSERT_EQ(seen->txt.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen->txt[i].key, expected[i].key);
        EXPECT_EQ(seen->txt[i].value, expected[i].value);
    }
    // ...and the list still holds only the other one.
    ASSERT_TRUE(wait_for_peers([](const auto& peers) { return !peers.empty(); }));
    ASSERT_TRUE(observer.wait_last("Desk peer_0._thevexil._tcp.local.", Kind::resolved));
    const auto peers = nearby_peers_snapshot();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].name, "Desk");
    EXPECT_EQ(peers[0].app, "thevexil");
    EXPECT_EQ(peers[0].version, "1");
    EXPECT_EQ(peers[0].home, "peer_0001");
    EXPECT_EQ(peers[0].key, "kp");
    EXPECT_TRUE(peers[0].alive);
}

TEST_F(OwnNetworkTest, RemovedPeerStaysListedAsNotAlive) {
    ASSERT_TRUE(nearby_start("Anna", "ab12", "key1"));
    auto other = advertise(make_advertisement("Desk", "peer0001", "kp"));
    ASSERT_TRUE(wait_for_peers([](const auto& peers) { return peers.size() == 1; }));
    const std::uint64_t seen = nearby_peers_snapshot()[0].seen;
    other->shutdown();
    ASSERT_TRUE(wait_for_peers([](const auto& p) { return p.size() == 1 && !p[0].alive; }));
    EXPECT_EQ(nearby_peers_snapshot()[0].seen, seen);
}

TEST_F(OwnNetworkTest, StopWithdrawsTheServiceAndForgetsThePeers) {
    Observer observer;
    ASSERT_TRUE(nearby_start("Anna's laptop", "ab12", "key1"));
    auto other = advertise(make_advertisement("Desk", "peer0001", "kp"));
    ASSERT_TRUE(observer.wait_last(kAnna, Kind::resolved));
    ASSERT_TRUE(wait_for_peers([](const auto& peers) { return !peers.empty(); }));

    nearby_stop();
    EXPECT_TRUE(nearby_peers_snapshot().empty());
    EXPECT_TRUE(observer.wait_last(kAnna, Kind::removed));
    // The other instance announces itself again: nothing may bring the table back.
    other->unregister_service();
    ASSERT_TRUE(other->register_service(make_advertisement("Desk", "peer0001", "kp2")));
    ASSERT_TRUE(observer.wait_last("Desk peer00._thevexil._tcp.local.", Kind::resolved));
    EXPECT_TRUE(vexil::testing::consistently(
        [] { return !nearby_peers_lock().table().has_value(); }, std::chrono::milliseconds(300)));
}

TEST_F(OwnNetworkTest, BadIdentifiersLeaveTheRunningDiscoveryAlone) {
    Observer observer;
    ASSERT_TRUE(nearby_start("Anna's laptop", "ab12", "key1"));
    ASSERT_TRUE(observer.wait_last(kAnna, Kind::resolved));
    EXPECT_FALSE(nearby_start("Anna's laptop", "ab12", std::string(65, 'k')));
    EXPECT_FALSE(nearby_start("Anna's laptop", "", "key1"));
    EXPECT_FALSE(nearby_start("Anna's laptop", "a b", "key1"));
    // Still advertised, and still browsing.
    auto other = advertise(make_advertisement("Desk", "peer0001", "kp"));
    EXPECT_TRUE(wait_for_peers([](const auto& peers) { return !peers.empty(); }));
    EXPECT_EQ(observer.last(kAnna)->kind, Kind::resolved);
}

TEST_F(OwnNetworkTest, SecondStartReplacesTheAdvertisementAndKeepsThePeers) {
    Observer observer;
    auto other = advertise(make_advertisement("Desk", "peer0001", "kp"));
    ASSERT_TRUE(nearby_start("First", "ab12", "key1"));
    ASSERT_TRUE(observer.wait_last("First ab12._thevexil._tcp.local.", Kind::resolved));
    ASSERT_TRUE(wait_for_peers([](const auto& peers) { return !peers.empty(); }));

    ASSERT_TRUE(nearby_start("Second", "ab12", "key1"));
    EXPECT_TRUE(observer.wait_last("First ab12._thevexil._tcp.local.", Kind::removed));
    EXPECT_TRUE(observer.wait_last("Second ab12._thevexil._tcp.local.", Kind::resolved));
    EXPECT_EQ(nearby_peers_snapshot().size(), 1u);
}

// Two starts racing each other: one discovery is left running, advertised, and its listener is
// the one that may store.
TEST_F(OwnNetworkTest, RacingStartsLeaveOneDiscovery) {
    Observer observer;
    auto other = advertise(make_advertisement("Desk", "peer0001", "kp"));
    bool one = false;
    bool two = false;
    std::thread first([&] { one = nearby_start("One", "ab12", "k1"); });
    std::thread second([&] { two = nearby_start("Two", "cd34", "k2"); });
    first.join();
    second.join();
    EXPECT_TRUE(one || two);
    EXPECT_TRUE(wait_for_peers([](const auto& peers) { return peers.size() == 1; }));

    const std::string one_name = "One ab12._thevexil._tcp.local.";
    const std::string two_name = "Two cd34._thevexil._tcp.local.";
    const auto resolved = [&](const std::string& name) {
        const auto last = observer.last(name);
        return last && last->kind == Kind::resolved;
    };
    const auto exactly_one = [&] { return resolved(one_name) != resolved(two_name); };
    EXPECT_TRUE(vexil::testing::eventually(exactly_one));
    // A second advertisement that should not be would come soon after the first; a withdrawal
    // may come late, so exactly one of the two is out there in the end.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(vexil::testing::eventually(exactly_one));

    nearby_stop();
    EXPECT_FALSE(nearby_peers_lock().table().has_value());
}

TEST_F(OwnNetworkTest, TooLongNameEndsTheRunningDiscoveryAndAnswersFalse) {
    Observer observer;
    ASSERT_TRUE(nearby_start("Anna's laptop", "ab12", "key1"));
    ASSERT_TRUE(observer.wait_last(kAnna, Kind::resolved));
    std::string emoji;
    for (int i = 0; i < 80; ++i)
        emoji += "\xf0\x9f\x98\x80";
    EXPECT_FALSE(nearby_start(emoji, "ab12", "key1"));
    EXPECT_TRUE(observer.wait_last(kAnna, Kind::removed));
}

std::set<std::string> entries(const char* folder) {
    std::set<std::string> out;
    if (DIR* d = opendir(folder)) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.insert(e->d_name);
        closedir(d);
    }
    return out;
}

TEST_F(OwnNetworkTest, StartAndStopInALoopLeaveNoThreadOrDescriptor) {
    const std::set<std::string> threads = entries("/proc/self/task");
    const std::set<std::string> fds = entries("/proc/self/fd");
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(nearby_start("Loop", "ab12", "key" + std::to_string(i)));
        if (i == 0) {
            // Every descriptor the discovery opened is close-on-exec.
            std::error_code ec;
            for (const std::string& fd : entries("/proc/self/fd")) {
                if (fds.count(fd)) continue;
                const int flags = fcntl(std::stoi(fd), F_GETFD);
                if (flags >= 0) {
                    EXPECT_TRUE(flags & FD_CLOEXEC)
                        << "descriptor " << fd << " "
                        << std::filesystem::read_symlink("/proc/self/fd/" + fd, ec);
                }
            }
        }
        nearby_stop();
    }
    EXPECT_EQ(entries("/proc/self/fd"), fds);
    // The listeners are detached and leave once their stream has ended.
    vexil::testing::eventually([&] { return entries("/proc/self/task") == threads; });
    EXPECT_EQ(entries("/proc/self/task"), threads);
}

} // namespace
} // namespace vexil::nearby
