// Discovery against hand-made mDNS answers on the test's own loopback: records no well-behaved
// responder sends (TXT items running past their record, values that are not UTF-8, oversized
// records, odd instance names) and a flood of thousands of services. Nothing may crash, and
// the table never grows past its limit.
#include "base/big_endian.hpp"
#include "nearby/advertisement.hpp"
#include "nearby/network_fixture.hpp"
#include "support/repeated_text.hpp"

#include <arpa/inet.h>
#include <cstdint>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vexil::nearby {
namespace {

using testing::OwnNetworkTest;
using testing::wait_for_peers;
using Bytes = std::vector<std::uint8_t>;

using vexil::testing::repeat;

// One mDNS response packet, written field by field.
class Answer {
public:
    Answer() { bytes_ = {0, 0, 0x84, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

    // PTR, SRV, TXT (rdata as given) and A records of one instance on host "h<n>.local"; ttl
    // is that of the SRV, TXT and A records, the PTR record's is the usual 4500 s.
    void add_instance(const std::string& label, const Bytes& txt_rdata, int host,
                      std::uint32_t ttl = 120) {
        const std::vector<std::string> type{"_thevexil", "_tcp", "local"};
        std::vector<std::string> instance{label};
        instance.insert(instance.end(), type.begin(), type.end());
        const std::vector<std::string> target{std::string("h").append(std::to_string(host)),
                                              "local"};

        Bytes ptr = encode_name(instance);
        add_record(type, 12, 0x0001, 4500, ptr);
        Bytes srv{0, 0, 0, 0, 0, 9};
        const Bytes target_name = encode_name(target);
        srv.insert(srv.end(), target_name.begin(), target_name.end());
        add_record(instance, 33, 0x8001, ttl, srv);
        add_record(instance, 16, 0x8001, ttl, txt_rdata);
        add_record(target, 1, 0x8001, ttl, {127, 0, 0, 2});
    }

    std::size_t size() const { return bytes_.size(); }
    const Bytes& bytes() const { return bytes_; }

private:
    static Bytes encode_name(const std::vector<std::string>& labels) {
        Bytes out;
        for (const std::string& l : labels) {
            out.push_back(static_cast<std::uint8_t>(l.size()));
            out.insert(out.end(), l.begin(), l.end());
        }
        out.push_back(0);
        return out;
    }
    void u16(unsigned v) {
        bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
        bytes_.push_back(static_cast<std::uint8_t>(v));
    }
    void add_record(const std::vector<std::string>& name, unsigned type, unsigned klass,
                    std::uint32_t ttl, const Bytes& rdata) {
        const Bytes n = encode_name(name);
        bytes_.insert(bytes_.end(), n.begin(), n.end());
        u16(type);
        u16(klass);
        u16(ttl >> 16);
        u16(ttl & 0xFFFF);
        u16(static_cast<unsigned>(rdata.size()));
        bytes_.insert(bytes_.end(), rdata.begin(), rdata.end());
        write_be16(bytes_, 6, static_cast<std::uint16_t>(read_be16(bytes_, 6) + 1));
    }
    Bytes bytes_;
};

// TXT rdata from items, each written with its own length byte.
Bytes txt_record(const std::vector<std::string>& items) {
    Bytes out;
    for (const std::string& i : items) {
        out.push_back(static_cast<std::uint8_t>(i.size()));
        out.insert(out.end(), i.begin(), i.end());
    }
    return out;
}

// Sends answers to the mDNS group on loopback from port 5353, as a responder would.
class Responder {
public:
    Responder() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(5353);
        // Bound to the loopback address, which the packets then carry as their source.
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        ip_mreqn iface{};
        iface.imr_ifindex = static_cast<int>(if_nametoindex("lo"));
        setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
        const unsigned char ttl = 255;
        setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    }
    ~Responder() { close(fd_); }
    void send(const Answer& a) {
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(5353);
        inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
        EXPECT_EQ(sendto(fd_, a.bytes().data(), a.size(), 0, reinterpret_cast<sockaddr*>(&group),
                         sizeof group),
                  static_cast<ssize_t>(a.size()));
    }

private:
    int fd_ = -1;
};

std::optional<NearbyPeer> find(const std::string& instance_label) {
    auto guard = nearby_peers_lock();
    if (!guard.table()) return std::nullopt;
    auto it = guard.table()->find(full_service_name(instance_label));
    if (it == guard.table()->end()) return std::nullopt;
    return it->second;
}

TEST_F(OwnNetworkTest, OddRecordsAreReadSafely) {
    ASSERT_TRUE(nearby_start("Anna", "ab12", "key1"));
    Responder responder;
    struct Case {
        std::string label;
        Bytes rdata;
    };
    Bytes past_end = txt_record({"app=thevexil"});
    past_end.push_back(0x40); // an item claiming 64 bytes where 3 follow
    past_end.insert(past_end.end(), {'n', '=', 'x'});
    Bytes oversized;
    for (int i = 0; i < 30; ++i) {
        const Bytes item = txt_record({"n=" + repeat(std::to_string(i % 10), 253)});
        oversized.insert(oversized.end(), item.begin(), item.end());
    }
    const std::vector<Case> cases{
        {"past-end", past_end},
        {"not-utf8", txt_record({"app=thevexil", "n=\xff\xfe", "h=\xc3", "k=k"})},
        {"oversized", oversized},
        {"no-equals", txt_record({"app", "v=", "n=Plain"})},
        {"empty", {0}},
        {"\xff\xfe not utf8 label", txt_record({"n=Label"})},
        {"a.b\\c", txt_record({"n=Escaped"})},
        {"long-cyrillic", txt_record({"n=" + repeat("\xd0\xaf", 120)})},
        {"control", txt_record({std::string("n=a\0b", 5), "h=\x01"})},
    };
    int host = 0;
    for (const Case& c : cases) {
        Answer a;
        a.add_instance(c.label, c.rdata, ++host);
        responder.send(a);
    }
    ASSERT_TRUE(wait_for_peers([](const auto& p) { return p.size() >= 7; })) << [] {
        std::string names;
        auto guard = nearby_peers_lock();
        if (guard.table())
            for (const auto& [full_name, peer] : *guard.table())
                names += full_name + "\n";
        return names;
    }();

    // A record that cannot be parsed, and a name that is not UTF-8, are dropped whole by the
    // library.
    EXPECT_FALSE(find("past-end"));
    EXPECT_FALSE(find("\xff\xfe not utf8 label"));
    EXPECT_EQ(find("not-utf8")->name, "");
    EXPECT_EQ(find("not-utf8")->home, "");
    EXPECT_EQ(find("not-utf8")->app, "thevexil");
    EXPECT_EQ(find("oversized")->name, repeat("0", 80));
    EXPECT_EQ(find("no-equals")->app, "");
    EXPECT_EQ(find("no-equals")->version, "");
    EXPECT_EQ(find("no-equals")->name, "Plain");
    EXPECT_EQ(find("empty")->name, "");
    EXPECT_TRUE(find("empty")->alive);
    EXPECT_EQ(find("a.b\\c")->name, "Escaped");
    EXPECT_EQ(find("long-cyrillic")->name, repeat("\xd0\xaf", 80));
    // Valid UTF-8, even with a NUL inside, is passed on as it came.
    EXPECT_EQ(find("control")->name, std::string("a\0b", 3));
    EXPECT_EQ(find("control")->home, "\x01");
}

// A peer that ended without a goodbye: its service stays browsable (the PTR record lives for
// 4500 s) while its other records expire. Only the failing resolution tells it is gone, and the
// peer's return resolves it again.
TEST_F(OwnNetworkTest, APeerWhoseRecordsExpireIsListedAsGoneUntilItReturns) {
    ASSERT_TRUE(nearby_start("Anna", "ab12", "key1"));
    Responder responder;
    Answer short_lived;
    short_lived.add_instance("silent", txt_record({"app=thevexil", "n=Silent"}), 1, 2);
    responder.send(short_lived);
    ASSERT_TRUE(wait_for_peers([](const auto& p) { return p.size() == 1 && p[0].alive; }));
    ASSERT_TRUE(wait_for_peers([](const auto& p) { return p.size() == 1 && !p[0].alive; }));
    EXPECT_EQ(nearby_peers_snapshot()[0].name, "Silent");

    Answer back;
    back.add_instance("silent", txt_record({"app=thevexil", "n=Back"}), 1);
    responder.send(back);
    EXPECT_TRUE(wait_for_peers([](const auto& p) { return p.size() == 1 && p[0].alive; }));
    EXPECT_EQ(nearby_peers_snapshot()[0].name, "Back");
}

TEST_F(OwnNetworkTest, ThousandsOfServicesFillTheTableOnlyToItsLimit) {
    ASSERT_TRUE(nearby_start("Anna", "ab12", "key1"));
    Responder responder;
    for (int i = 0; i < 3000; ++i) {
        Answer a;
        a.add_instance("flood-" + std::to_string(i), txt_record({"app=thevexil", "n=F"}), i);
        responder.send(a);
        // The socket buffers on both sides are finite: pace the flood a little.
        if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(wait_for_peers([](const auto& p) { return p.size() == kMaxPeers; }));
    // The services still arriving find the table full.
    EXPECT_TRUE(
        vexil::testing::consistently([] { return nearby_peers_snapshot().size() == kMaxPeers; },
                                     std::chrono::milliseconds(500)));
    // Still answering: a stop and a new start work at once.
    nearby_stop();
    EXPECT_TRUE(nearby_peers_snapshot().empty());
    EXPECT_TRUE(nearby_start("Anna", "ab12", "key1"));
}

} // namespace
} // namespace vexil::nearby
