// What no page can make the bridge do: hold more than sixteen connections, however its
// rtc_create calls overlap, end the process for want of descriptors, or keep webrtcbin busy for
// a minute with a description of thousands of media sections.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "base/sys_error.hpp"
#include "rtc/bridge_driver.hpp"
#include "rtc/commands.hpp"
#include "rtc/description.hpp"
#include "rtc/process_counts.hpp"

namespace vexil::testing {
namespace {

// Dispatches `count` creations at once, without waiting for any answer, and gives the answers.
std::vector<Reply> create_at_once(BridgeDriver& bridge, int count) {
    struct Answers {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<Reply> replies;
    };
    auto answers = std::make_shared<Answers>();
    for (int i = 0; i < count; ++i) {
        CommandCall call;
        call.name = "rtc_create";
        call.payload = Json{{"config", Json::object()}, {"events", "__CHANNEL__:1"}};
        call.window_label = "main";
        call.app = bridge.harness().app_ptr();
        call.respond = [answers](Reply r) {
            std::lock_guard lock(answers->mutex);
            answers->replies.push_back(std::move(r));
            answers->cv.notify_all();
        };
        EXPECT_TRUE(bridge.harness().table().dispatch(std::move(call)));
    }
    std::unique_lock lock(answers->mutex);
    answers->cv.wait_for(lock, std::chrono::minutes(2),
                         [&] { return answers->replies.size() == std::size_t(count); });
    return answers->replies;
}

// Sets the soft limit of open descriptors for the test's span, and puts the old one back.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        rlimit lowered = old_;
        lowered.rlim_cur = std::min(soft, old_.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }

private:
    rlimit old_{};
};

TEST(PageLimits, FourHundredCreationsAtOnceMakeSixteenConnectionsAndTheRestAreRefused) {
    BridgeDriver bridge;
    // The desktop's default soft limit.
    DescriptorLimit limit(1024);
    const auto replies = create_at_once(bridge, 400);
    ASSERT_EQ(replies.size(), 400u);
    std::vector<Json> ids;
    for (const Reply& r : replies) {
        if (error_of(r).empty())
            ids.push_back(json_of(r));
        else
            EXPECT_EQ(error_of(r), "too many connections");
    }
    ASSERT_EQ(ids.size(), rtc::kMaxConnections);
    // The process goes on: after one close, one more connection.
    bridge.ok("rtc_close", {{"id", ids.front()}});
    EXPECT_EQ(error_of(bridge.call("rtc_create",
                                   {{"config", Json::object()}, {"events", "__CHANNEL__:1"}})),
              "");
}

TEST(PageLimits, ACreationShortOfDescriptorsIsRefusedAndTheProcessGoesOn) {
    BridgeDriver bridge;
    std::vector<Reply> replies;
    {
        // Room for what the harness itself opens meanwhile, not for a webrtcbin.
        DescriptorLimit limit(open_descriptors() + 24);
        // The first ones may take the webrtcbins made ahead; those that need a new one cannot.
        for (int i = 0; i < 4; ++i)
            replies.push_back(bridge.call(
                "rtc_create", {{"config", Json::object()}, {"events", "__CHANNEL__:1"}}));
    }
    const std::string refusal = sys_error_text(EMFILE);
    EXPECT_EQ(error_of(replies.back()), refusal);
    for (const Reply& r : replies) {
        if (!error_of(r).empty()) {
            EXPECT_EQ(error_of(r), refusal);
        }
    }
    EXPECT_EQ(error_of(bridge.call("rtc_create",
                                   {{"config", Json::object()}, {"events", "__CHANNEL__:1"}})),
              "");
}

// An offer like `sdp`, whose one media section is repeated `count` times, each with its own mid
// and all in the bundle group.
std::string with_sections(const std::string& sdp, std::size_t count) {
    const auto first = sdp.find("m=");
    const std::string session = sdp.substr(0, first);
    const std::string section = sdp.substr(first);
    const auto mid_at = section.find("a=mid:");
    const auto mid_end = section.find("\r\n", mid_at);
    std::string group = "a=group:BUNDLE", sections;
    for (std::size_t i = 0; i < count; ++i) {
        group += " s" + std::to_string(i);
        sections +=
            section.substr(0, mid_at) + "a=mid:s" + std::to_string(i) + section.substr(mid_end);
    }
    const auto group_at = session.find("a=group:BUNDLE");
    return session.substr(0, group_at) + group + session.substr(session.find("\r\n", group_at)) +
           sections;
}

TEST(PageLimits, AnOfferOfThousandsOfMediaSectionsIsRefusedAtOnce) {
    BridgeDriver offering, answering;
    Peer from{offering, offering.create(1), 1};
    Peer to{answering, answering.create(2), 2};
    from.ok("rtc_add_transceiver", {{"kind", "audio"}, {"direction", "sendrecv"}});
    const std::string sdp = from.ok("rtc_create_offer", {{"iceRestart", false}})["sdp"];

    const std::string huge = with_sections(sdp, 2000);
    const auto line =
        std::count(huge.begin(), huge.begin() + huge.find("a=mid:s128"), '\n') -
        std::count(sdp.begin() + sdp.find("m="), sdp.begin() + sdp.find("a=mid:"), '\n');
    EXPECT_EQ(
        error_of(to.call("rtc_set_description",
                         {{"remote", true}, {"description", {{"type", "offer"}, {"sdp", huge}}}})),
        "SDP parse error: line " + std::to_string(line + 1) + ": too many media sections");
    // One of the bound's size is taken.
    const Json applied =
        to.ok("rtc_set_description",
              {{"remote", true},
               {"description",
                {{"type", "offer"}, {"sdp", with_sections(sdp, rtc::kMaxMediaSections)}}}});
    EXPECT_EQ(applied["signaling"], "have-remote-offer");
}

} // namespace
} // namespace vexil::testing
