// Two hosts on a virtual cable, each its own network namespace made by the test: the program's
// headless command runner on both, or on one side the independent python3-zeroconf peer.
#include "base/json.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/private_network.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

namespace vexil::nearby {
namespace {

using vexil::testing::ChildProcess;
using vexil::testing::NamedNetwork;
using namespace std::chrono_literals;

// vexil-invoke in one namespace, with a home of its own, answering one call at a time.
class Instance {
public:
    // The child runs inside the host's namespace, and its home, data, config and cache folders
    // hang off root, so two instances need different roots to keep their state apart.
    Instance(const NamedNetwork& host, const std::string& root)
        : child_(host.exec({VEXIL_INVOKE}), {.env = environment(root)}) {}

    // Sends one JSON line, then reads lines until one carries the same id, so other output in
    // between is dropped. If the output ends first, the test is marked as failed but goes on with
    // a null value.
    Json call(const std::string& cmd, Json args = Json::object()) {
        // The first id is 1, so a line with no id, which reads as 0 below, is not taken for an
        // answer.
        const int id = ++calls_;
        EXPECT_TRUE(child_.write_line(dump_json(Json{{"cmd", cmd}, {"args", args}, {"id", id}})));
        while (auto line = child_.read_line()) {
            auto parsed = parse_json(*line);
            if (parsed && parsed->value("id", 0) == id) return (*parsed)["ok"];
        }
        ADD_FAILURE() << cmd << ": no answer";
        return Json();
    }
    Json list() { return call("nearby_list"); }
    // Asks nearby_list until done holds or the test's patience runs out; gives the last list.
    Json wait_list(const std::function<bool(const Json&)>& done) {
        Json peers;
        // The predicate stores each list before judging it, so the last one is still there after a
        // timeout. The outcome of the wait is dropped here, so a caller has to check the list it
        // gets.
        vexil::testing::eventually([&] { return done(peers = list()); });
        return peers;
    }

private:
    static std::vector<std::string> environment(const std::string& root) {
        std::vector<std::string> env{
            "LC_ALL=C", "HOME=" + root + "/home", "XDG_DATA_HOME=" + root + "/data",
            "XDG_CONFIG_HOME=" + root + "/config", "XDG_CACHE_HOME=" + root + "/cache"};
        // Passed on only when set: getenv gives null for an unset name, and a string cannot be
        // built from that.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "PATH"})
            if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
        return env;
    }
    ChildProcess child_;
    int calls_ = 0;
};

// The pointer leads into peers, so it holds only as long as that list lives unchanged. Null stands
// both for no match and for an answer that is not an array.
const Json* find_by_name(const Json& peers, const std::string& name) {
    if (!peers.is_array()) return nullptr;
    for (const Json& p : peers)
        if (p.value("name", "") == name) return &p;
    return nullptr;
}

class TwoHosts : public ::testing::Test {
protected:
    // The skip returns from here before a namespace is made, and gtest then leaves the test body
    // out. That is why the hosts are optional: they must not be built along with the fixture.
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
        a_.emplace("a");
        b_.emplace("b");
        ASSERT_EQ(a_->failure() + b_->failure(), "");
        // Private made-up addresses on the cable between the two.
        ASSERT_EQ(vexil::testing::add_cable({a_->name(), "vxnear0", "10.231.0.1/24"},
                                            {b_->name(), "vxnear1", "10.231.0.2/24"}),
                  "");
    }
    vexil::testing::TempDir tmp_;
    std::optional<NamedNetwork> a_, b_;
};

TEST_F(TwoHosts, TwoInstancesFindEachOtherAndAStopReachesTheOtherSide) {
    Instance a(*a_, tmp_.path().string() + "/a");
    Instance b(*b_, tmp_.path().string() + "/b");
    // Longer than a listed name may be: 100 characters go in and the other side must show the
    // first 80.
    const std::string long_name(100, 'L');
    ASSERT_EQ(a.call("nearby_start", {{"name", long_name}, {"home", "homeA1"}, {"key", "keyA"}}),
              Json(true));
    ASSERT_EQ(b.call("nearby_start", {{"name", "Boris"}, {"home", "homeB2"}, {"key", "keyB"}}),
              Json(true));

    const Json seen_by_b = b.wait_list([](const Json& p) { return !p.empty(); });
    const Json seen_by_a = a.wait_list([](const Json& p) { return !p.empty(); });
    ASSERT_EQ(seen_by_b.size(), 1u) << dump_json(seen_by_b);
    ASSERT_EQ(seen_by_a.size(), 1u) << dump_json(seen_by_a);
    EXPECT_EQ(seen_by_b[0]["name"], std::string(80, 'L'));
    EXPECT_EQ(seen_by_b[0]["app"], "thevexil");
    EXPECT_EQ(seen_by_b[0]["version"], "1");
    EXPECT_EQ(seen_by_b[0]["home"], "homeA1");
    EXPECT_EQ(seen_by_b[0]["key"], "keyA");
    EXPECT_EQ(seen_by_b[0]["alive"], true);
    EXPECT_EQ(seen_by_a[0]["name"], "Boris");

    // Still only the other one a moment later: neither lists itself.
    EXPECT_TRUE(vexil::testing::consistently([&] { return a.list().size() == 1; }, 500ms));
    const Json before_stop = b.list();
    ASSERT_EQ(before_stop.size(), 1u);

    ASSERT_EQ(a.call("nearby_stop"), Json(nullptr));
    EXPECT_EQ(a.list(), Json::array());
    // A stopped peer stays in the list with alive turned false, so the wait is for that change and
    // not for an empty list. Its seen value must stay what it was before the stop.
    const Json after =
        b.wait_list([](const Json& p) { return p.size() == 1 && p[0]["alive"] == false; });
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["alive"], false);
    EXPECT_EQ(after[0]["seen"], before_stop[0]["seen"]);

    // A new start on a is found again, as alive.
    ASSERT_EQ(a.call("nearby_start", {{"name", long_name}, {"home", "homeA1"}, {"key", "keyA"}}),
              Json(true));
    EXPECT_EQ(b.wait_list(
                  [](const Json& p) { return p.size() == 1 && p[0]["alive"] == true; })[0]["alive"],
              true);
}

TEST_F(TwoHosts, AnIndependentZeroconfPeerAndThisInstanceSeeEachOther) {
    const std::string script = std::string(VEXIL_NEARBY_TEST_DIR) + "/zeroconf_peer.py";
    // Pairs led by a string become a JSON object, which travels to the peer as one command-line
    // argument.
    const Json properties = {
        {"app", "thevexil"}, {"v", "1"}, {"n", "Zero"}, {"h", "zeroHome"}, {"k", "zeroKey"}};
    ChildProcess zeroconf(
        b_->exec({"/usr/bin/python3", script, "Zero peer", "10.231.0.2", dump_json(properties)}),
        {.env = std::vector<std::string>{"LC_ALL=C", "PATH=/usr/bin:/bin"}});
    // The first line shows that the script is up; the instance is started only after it.
    auto ready = zeroconf.read_line();
    ASSERT_TRUE(ready) << "zeroconf peer did not start";

    Instance a(*a_, tmp_.path().string() + "/a");
    ASSERT_EQ(a.call("nearby_start", {{"name", "Anna"}, {"home", "homeA1"}, {"key", "keyA"}}),
              Json(true));

    // What the independent peer resolves of this instance.
    std::optional<Json> ours;
    // One deadline covers the whole loop, so a stream of lines about other services cannot stretch
    // the wait.
    const auto until = vexil::testing::patience_deadline();
    while (!ours) {
        auto line = zeroconf.read_line(until);
        if (!line) break;
        auto parsed = parse_json(*line);
        // The service name is the name and the home joined by a space, here Anna and homeA1,
        // followed by the service type.
        if (parsed && parsed->value("name", "") == "Anna homeA1._thevexil._tcp.local.")
            ours = *parsed;
    }
    ASSERT_TRUE(ours) << "zeroconf did not resolve this instance";
    // Compared as text, since the entries come as a list of pairs and their order counts too.
    EXPECT_EQ(dump_json((*ours)["txt"]),
              R"([["app","thevexil"],["v","1"],["n","Anna"],["h","homeA1"],["k","keyA"]])");
    EXPECT_EQ((*ours)["server"], "vexil-homeA1.local.");
    EXPECT_EQ((*ours)["port"], 9);
    EXPECT_EQ(dump_json((*ours)["addresses"]), R"(["10.231.0.1"])");

    // An address added on this side is published too, and reaches the peer.
    ASSERT_TRUE(vexil::testing::run_ip(
                    {"-n", a_->name(), "addr", "add", "10.231.0.11/24", "dev", "vxnear0"})
                    .empty());
    // The old address ends in .1 and the new one in .11, so the text search below cannot match the
    // old one by mistake, and it allows for both being listed in whatever order.
    bool both = false;
    const auto until_both = vexil::testing::patience_deadline();
    while (!both) {
        auto line = zeroconf.read_line(until_both);
        if (!line) break;
        auto parsed = parse_json(*line);
        both = parsed && parsed->value("name", "") == "Anna homeA1._thevexil._tcp.local." &&
               dump_json((*parsed)["addresses"]).find("10.231.0.11") != std::string::npos;
    }
    EXPECT_TRUE(both) << "the new address did not reach the peer";

    // And this instance lists the peer's service.
    const Json peers = a.wait_list([](const Json& p) { return !p.empty(); });
    const Json* zero = find_by_name(peers, "Zero");
    ASSERT_TRUE(zero) << dump_json(peers);
    EXPECT_EQ((*zero)["app"], "thevexil");
    EXPECT_EQ((*zero)["home"], "zeroHome");
    EXPECT_EQ((*zero)["key"], "zeroKey");
    EXPECT_EQ((*zero)["alive"], true);

    // The peer withdraws its service: listed as gone.
    EXPECT_EQ(zeroconf.finish(vexil::testing::patience()), 0);
    // The entry is expected to stay with alive false; an empty list would not end this wait.
    const Json after =
        a.wait_list([](const Json& p) { return p.size() == 1 && p[0]["alive"] == false; });
    EXPECT_EQ(after[0]["alive"], false);
}

} // namespace
} // namespace vexil::nearby
