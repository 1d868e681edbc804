// The listener against hand-made browse events: what it stores, what it ignores, the table's
// limit, and that the listener of an ended discovery changes nothing.
#include "nearby/listener.hpp"
#include "nearby/peer_table.hpp"
#include "support/eventually.hpp"
#include "support/repeated_text.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace vexil::nearby {
namespace {

using Kind = BrowseEvent::Kind;

using vexil::testing::repeat;

// App, version and key are fixed here, and the expectations further down repeat them as thevexil,
// 1 and k1.
std::vector<TxtProperty> txt(std::string n, std::string h = "h1") {
    return {{"app", "thevexil"}, {"v", "1"}, {"n", std::move(n)}, {"h", std::move(h)}, {"k", "k1"}};
}

BrowseEvent resolved(std::string full_name, std::vector<TxtProperty> props) {
    return {Kind::resolved, std::move(full_name), std::move(props)};
}

BrowseEvent removed(std::string full_name) {
    return {Kind::removed, std::move(full_name), {}};
}

// A fresh table and a live discovery for each test.
class Listener : public ::testing::Test {
protected:
    // The table and the open discovery are shared by the whole process, so leftovers are cleared
    // and a new number is opened for each test.
    void SetUp() override {
        nearby_peers_clear();
        discovery_ = next_discovery_number();
        nearby_peers_open(discovery_);
    }
    void TearDown() override {
        nearby_peers_close(discovery_);
        nearby_peers_clear();
    }
    // Feeds the events to a listener loop and lets it run to the stream's end.
    void run(std::vector<BrowseEvent> events, std::uint64_t discovery = 0) {
        // Everything is queued and the stream closed before the loop starts on this same thread,
        // so the loop drains the queue and returns. The stream's default bound therefore has to
        // take all events at once, 300 of them in the full-table test.
        BrowseStream stream;
        for (BrowseEvent& e : events)
            ASSERT_TRUE(stream.push(std::move(e)));
        stream.close();
        nearby_listener_loop(stream, kOwn, discovery ? discovery : discovery_);
    }
    // Hands out a copy, so the caller can look at the peer after the lock is released. An absent
    // table and an unknown name both give nullopt; table_absent tells them apart.
    std::optional<NearbyPeer> find(const std::string& full_name) {
        auto guard = nearby_peers_lock();
        if (!guard.table()) return std::nullopt;
        auto it = guard.table()->find(full_name);
        if (it == guard.table()->end()) return std::nullopt;
        return it->second;
    }
    bool table_absent() { return !nearby_peers_lock().table().has_value(); }

    static inline const std::string kOwn = "Me ab12._thevexil._tcp.local.";
    std::uint64_t discovery_ = 0;
};

TEST_F(Listener, StoresResolvedPeersButNotItself) {
    const std::uint64_t before = wall_clock_millis();
    run({resolved(kOwn, txt("Me")), resolved("Desk h1._thevexil._tcp.local.", txt("Desk"))});
    const std::uint64_t after = wall_clock_millis();
    EXPECT_FALSE(find(kOwn));
    auto peer = find("Desk h1._thevexil._tcp.local.");
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->name, "Desk");
    EXPECT_EQ(peer->app, "thevexil");
    EXPECT_EQ(peer->version, "1");
    EXPECT_EQ(peer->home, "h1");
    EXPECT_EQ(peer->key, "k1");
    EXPECT_TRUE(peer->alive);
    EXPECT_GE(peer->seen, before);
    EXPECT_LE(peer->seen, after);
    EXPECT_EQ(nearby_peers_snapshot().size(), 1u);
}

TEST_F(Listener, OnlyTheOwnAdvertisementLeavesTheTableAbsent) {
    run({resolved(kOwn, txt("Me"))});
    EXPECT_TRUE(table_absent());
}

struct TxtCase {
    const char* label;
    std::vector<TxtProperty> props;
    NearbyPeer expected; // seen and alive are not compared
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label in place of the
// struct's raw bytes.
void PrintTo(const TxtCase& c, std::ostream* os) {
    *os << c.label;
}

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ListenerTxt : public Listener, public ::testing::WithParamInterface<TxtCase> {};

TEST_P(ListenerTxt, ReadsTheRecordLikeThis) {
    run({resolved("x._thevexil._tcp.local.", GetParam().props)});
    auto peer = find("x._thevexil._tcp.local.");
    ASSERT_TRUE(peer);
    const NearbyPeer& e = GetParam().expected;
    EXPECT_EQ(peer->name, e.name);
    EXPECT_EQ(peer->app, e.app);
    EXPECT_EQ(peer->version, e.version);
    EXPECT_EQ(peer->home, e.home);
    EXPECT_EQ(peer->key, e.key);
}

// Expected values stand in the order name, app, version, home, key. The first case repeats a
// two-byte character 120 times and 240 bytes come out as 160, so the limit of 80 counts
// characters, not bytes. A value that is not UTF-8 empties its own field alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListenerTxt,
    ::testing::Values(
        TxtCase{"NameOf120CutTo80",
                txt(repeat("\xd0\xaf", 120)),
                {repeat("\xd0\xaf", 80), "thevexil", "1", "h1", "k1"}},
        TxtCase{"MissingVersionIsEmpty",
                {{"app", "thevexil"}, {"n", "A"}, {"h", "h"}, {"k", "k"}},
                {"A", "thevexil", "", "h", "k"}},
        TxtCase{"NoRecordAtAll", {}, {"", "", "", "", ""}},
        TxtCase{"NotUtf8IsEmpty", txt("ok", "\xff\xfe"), {"ok", "thevexil", "1", "", "k1"}},
        TxtCase{"WithoutValueIsEmpty", {{"app", std::nullopt}, {"n", "A"}}, {"A", "", "", "", ""}},
        TxtCase{"FirstOfTwoKeysWins",
                {{"n", "first"}, {"n", "second"}, {"app", "other"}},
                {"first", "other", "", "", ""}},
        TxtCase{"KeysAreCaseSensitive", {{"N", "upper"}, {"APP", "x"}}, {"", "", "", "", ""}},
        TxtCase{"ValueWithEqualsSign", {{"n", "a=b"}}, {"a=b", "", "", "", ""}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Listener, RemovedPeerStaysWithItsSeenTimeUntilResolvedAgain) {
    run({resolved("p._thevexil._tcp.local.", txt("P"))});
    const std::uint64_t first_seen = find("p._thevexil._tcp.local.")->seen;
    // The second removal names a peer never stored; the count of 1 below shows that it adds no
    // entry.
    run({removed("p._thevexil._tcp.local."), removed("unknown._thevexil._tcp.local.")});
    auto gone = find("p._thevexil._tcp.local.");
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->alive);
    EXPECT_EQ(gone->seen, first_seen);
    EXPECT_EQ(gone->name, "P");
    EXPECT_EQ(nearby_peers_snapshot().size(), 1u);

    // Times are in milliseconds; without the pause the second resolution could carry the same seen
    // time and the strict comparison would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    run({resolved("p._thevexil._tcp.local.", txt("P2"))});
    auto back = find("p._thevexil._tcp.local.");
    EXPECT_TRUE(back->alive);
    EXPECT_GT(back->seen, first_seen);
    EXPECT_EQ(back->name, "P2");
}

TEST_F(Listener, FullTableIgnoresNewNamesAndStillUpdatesKnownOnes) {
    std::vector<BrowseEvent> events;
    // The names p0 to p299 are all distinct, and kMaxPeers has to stay below 300 for the table to
    // overflow here.
    for (int i = 0; i < 300; ++i)
        events.push_back(resolved(
            std::string("p").append(std::to_string(i)).append("._thevexil._tcp.local."), txt("P")));
    run(std::move(events));
    EXPECT_EQ(nearby_peers_snapshot().size(), kMaxPeers);
    std::string known;
    {
        // Any stored name will do, as the test does not depend on which ones were kept. The guard
        // ends with this block because the listener in the next run needs the lock.
        auto guard = nearby_peers_lock();
        known = guard.table()->begin()->first;
    }
    run({resolved("newcomer._thevexil._tcp.local.", txt("New")), resolved(known, txt("Updated")),
         removed(known)});
    EXPECT_FALSE(find("newcomer._thevexil._tcp.local."));
    EXPECT_EQ(find(known)->name, "Updated");
    EXPECT_FALSE(find(known)->alive);
    EXPECT_EQ(nearby_peers_snapshot().size(), kMaxPeers);
}

TEST_F(Listener, SearchStoppedEndsTheLoop) {
    // The resolution is still queued when the loop meets search_stopped; had the loop gone on to
    // it, a table would exist.
    run({{Kind::search_stopped, {}, {}}, resolved("late._thevexil._tcp.local.", txt("Late"))});
    EXPECT_TRUE(table_absent());
}

// The listener of an ended discovery is joined by nobody and may still hold events; none of
// them may bring the table back after nearby_stop, nor touch a later discovery's peers.
TEST_F(Listener, AnEndedDiscoveryStoresNothing) {
    BrowseStream stream;
    // Runs on a thread of its own, unlike in run, because the stream has to stay open while the
    // discovery ends around the listener.
    std::thread listener([&] { nearby_listener_loop(stream, kOwn, discovery_); });
    ASSERT_TRUE(stream.push(resolved("a._thevexil._tcp.local.", txt("A"))));
    // The first peer must be in the table before the discovery is closed, or its event might be
    // dropped as late.
    vexil::testing::eventually([] { return !nearby_peers_snapshot().empty(); });
    ASSERT_EQ(nearby_peers_snapshot().size(), 1u);

    // What nearby_stop does: the discovery ends, the table goes.
    nearby_peers_close(discovery_);
    // Cleared only after the close, since a listener whose discovery is still open could fill the
    // table again.
    nearby_peers_clear();
    ASSERT_TRUE(stream.push(resolved("late._thevexil._tcp.local.", txt("Late"))));
    ASSERT_TRUE(stream.push(removed("a._thevexil._tcp.local.")));

    // A later discovery finds a peer; the old listener's removal must not reach it.
    const std::uint64_t next = next_discovery_number();
    nearby_peers_open(next);
    run({resolved("a._thevexil._tcp.local.", txt("A again"))}, next);
    ASSERT_TRUE(stream.push(removed("a._thevexil._tcp.local.")));
    ASSERT_TRUE(stream.push(resolved("late2._thevexil._tcp.local.", txt("Late"))));
    stream.close();
    // Joining ensures that the old listener has handled all its events; otherwise the checks could
    // pass merely because it had not reached them yet.
    listener.join();

    const auto peers = nearby_peers_snapshot();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].name, "A again");
    EXPECT_TRUE(peers[0].alive);
    nearby_peers_close(next);
}

TEST_F(Listener, AnEarlierDiscoveryCannotTakeBackTheTable) {
    const std::uint64_t later = next_discovery_number();
    nearby_peers_open(later);
    nearby_peers_open(discovery_); // late, lower: stays ended
    // The same service is fed under both numbers: the lower one stores nothing, and the higher one
    // then does, which shows it was still open.
    run({resolved("x._thevexil._tcp.local.", txt("X"))}, discovery_);
    EXPECT_TRUE(table_absent());
    run({resolved("x._thevexil._tcp.local.", txt("X"))}, later);
    EXPECT_EQ(nearby_peers_snapshot().size(), 1u);
    nearby_peers_close(later);
}

// A broken table lock makes the listener drop everything and the list empty. Run in a child
// process, since the lock stays broken for the rest of the process.
TEST_F(Listener, BrokenLockDropsEverything) {
    // The child exits with 0 only if the lock reports itself poisoned and the snapshot is empty.
    EXPECT_EXIT(
        {
            run({resolved("x._thevexil._tcp.local.", txt("X"))});
            try {
                // Unwinding destroys this guard while the exception is in flight, and that breaks
                // the lock; leaving a block normally, as in find, does not.
                auto guard = nearby_peers_lock();
                throw std::runtime_error("holder fails");
            } catch (const std::runtime_error&) {
            }
            run({resolved("y._thevexil._tcp.local.", txt("Y")),
                 removed("x._thevexil._tcp.local.")});
            nearby_peers_clear();
            const bool poisoned = nearby_peers_lock().poisoned();
            std::exit(poisoned && nearby_peers_snapshot().empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// With a bound of 2, a and b fill the stream and c is refused, yet the removal and the end still
// go in, making four queued events. Once closed, the stream refuses even a removal.
TEST(BrowseStreamBound, FullStreamDropsResolutionsButKeepsRemovalsAndTheEnd) {
    BrowseStream stream(2);
    EXPECT_TRUE(stream.push(resolved("a", {})));
    EXPECT_TRUE(stream.push(resolved("b", {})));
    EXPECT_FALSE(stream.push(resolved("c", {})));
    EXPECT_TRUE(stream.push(removed("a")));
    EXPECT_TRUE(stream.push({Kind::search_stopped, {}, {}}));
    stream.close();
    EXPECT_FALSE(stream.push(removed("b")));
    std::vector<std::string> names;
    // Closing keeps what was queued: pop hands out the four events in order and then nothing. The
    // empty last name is that of search_stopped.
    while (auto e = stream.pop())
        names.push_back(e->full_name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "a", ""}));
}

} // namespace
} // namespace vexil::nearby
