/*
 * Checks the application that runs without a display: how channel arguments are parsed, which
 * addresses count as its own pages, and how windows, exits, events and channels behave. The first
 * two are plain functions tested on their own. The other tests share a fixture that turns run
 * events into short text lines, so that a whole sequence such as a window's destruction, the exit
 * request and the exit can be compared in order. The harness supplies an application in which the
 * window main is already open.
 */
#include "framework/headless_app.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "framework/app_config.hpp"
#include "support/command_harness.hpp"

namespace vexil::testing {
namespace {

// One text and the id it must parse to; an empty id means the text must be refused.
struct ChannelCase {
    const char* name;
    const char* text;
    std::optional<std::uint32_t> id;
};

// GoogleTest finds this through the argument's type and prints the case's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const ChannelCase& c, std::ostream* os) {
    *os << c.name;
}

class ChannelArgument : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelArgument, ParsesOnlyTheExactForm) {
    const ChannelCase& c = GetParam();
    auto r = parse_channel_argument(c.text);
    if (c.id) {
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, *c.id);
    } else {
        ASSERT_FALSE(r.ok());
        // The error repeats the refused text unchanged, including a trailing space or an empty
        // number.
        EXPECT_EQ(r.error(), "invalid channel value `" + std::string(c.text) +
                                 "`, expected a string in the `__CHANNEL__:ID` format");
    }
}

// Ids fill 32 unsigned bits: 4294967295 is the largest and 4294967296 is one too many. The sign
// and the trailing blank are listed because common number parsers such as strtoul accept +1 and
// stop quietly at a blank.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelArgument,
    ::testing::Values(ChannelCase{"plain", "__CHANNEL__:7", 7},
                      ChannelCase{"largest", "__CHANNEL__:4294967295", 4294967295u},
                      ChannelCase{"too_large", "__CHANNEL__:4294967296", std::nullopt},
                      ChannelCase{"no_number", "__CHANNEL__:", std::nullopt},
                      ChannelCase{"sign", "__CHANNEL__:+1", std::nullopt},
                      ChannelCase{"trailing", "__CHANNEL__:1 ", std::nullopt},
                      ChannelCase{"lower_case", "__channel__:1", std::nullopt},
                      ChannelCase{"bare_number", "1", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppPage, OnlyTheApplicationOriginIsLocal) {
    AppConfig config;
    config.scheme = "vxtest";
    EXPECT_TRUE(is_app_page(config, "vxtest://localhost"));
    EXPECT_TRUE(is_app_page(config, "vxtest://localhost/index.html?x=1"));
    EXPECT_TRUE(is_app_page(config, "vxtest://localhost?x"));
    // A bare prefix comparison would accept this host, so the origin has to end, or go on with a
    // slash or a question mark, right after localhost.
    EXPECT_FALSE(is_app_page(config, "vxtest://localhost.evil.test/"));
    // A port makes it a different origin even though scheme and host agree.
    EXPECT_FALSE(is_app_page(config, "vxtest://localhost:8080/"));
    EXPECT_FALSE(is_app_page(config, "http://vxtest.localhost/"));
    EXPECT_FALSE(is_app_page(config, "https://example.test/vxtest://localhost/"));
    // Before an @ the word localhost is only user information; the host of this address is
    // example.test.
    EXPECT_FALSE(is_app_page(config, "vxtest://localhost@example.test/"));
    EXPECT_FALSE(is_app_page(config, "vxtest:localhost/x"));
    EXPECT_FALSE(is_app_page(config, "asset://localhost/x"));
    EXPECT_FALSE(is_app_page(config, "about:blank"));
    EXPECT_FALSE(is_app_page(config, ""));
}

// Records each run event as one line, and can refuse exits through hold_. The handler is set
// before the test body, so no event caused by the test is missed.
class HeadlessRunEvents : public ::testing::Test {
protected:
    void SetUp() override {
        app().set_run_event_handler([this](AppHandle&, RunEvent& e) {
            // Any kind other than the two exit kinds is written as a destroyed window with its
            // label.
            std::string line = e.kind == RunEvent::Kind::exit_requested ? "exit_requested"
                               : e.kind == RunEvent::Kind::exit         ? "exit"
                                                                        : "destroyed " + e.label;
            // The code is optional: an exit request caused by closing the last window carries none
            // and reads exit_requested, while one from exit(3) reads exit_requested 3.
            if (e.code) line += " " + std::to_string(*e.code);
            events_.push_back(line);
            // The event is recorded before it is refused, so held requests still appear in
            // events_.
            if (hold_ && e.kind == RunEvent::Kind::exit_requested) e.prevent_exit();
        });
    }
    HeadlessApp& app() { return harness_.app(); }

    CommandHarness harness_;
    std::vector<std::string> events_;
    bool hold_ = false;
};

TEST_F(HeadlessRunEvents, ClosingTheLastWindowAsksForAnExit) {
    WindowOptions tab;
    tab.label = "tab-1";
    ASSERT_TRUE(app().open_window(tab).ok());
    // A label can be used by one open window at a time, so the second open with the same options
    // fails.
    EXPECT_FALSE(app().open_window(tab).ok());
    ASSERT_TRUE(app().destroy_window("tab-1").ok());
    EXPECT_EQ(events_, std::vector<std::string>{"destroyed tab-1"});
    // With tab-1 gone, main is the last window. Its destruction is reported first, then the
    // request without a code, and since nobody holds it the exit follows with code 0.
    ASSERT_TRUE(app().destroy_window("main").ok());
    EXPECT_EQ(events_, (std::vector<std::string>{"destroyed tab-1", "destroyed main",
                                                 "exit_requested", "exit 0"}));
    EXPECT_EQ(app().exit_code(), 0);
    EXPECT_FALSE(app().destroy_window("main").ok());
}

TEST_F(HeadlessRunEvents, AHeldExitKeepsRunningButARestartCannotBeHeld) {
    // hold_ stays set for both calls. exit(3) therefore stops at its request and leaves no exit
    // code, while restart() raises a request too but goes on to the exit although the handler
    // refused it.
    hold_ = true;
    app().exit(3);
    EXPECT_EQ(app().exit_code(), std::nullopt);
    app().restart();
    EXPECT_EQ(events_, (std::vector<std::string>{"exit_requested 3", "exit_requested 2147483647",
                                                 "exit 2147483647"}));
    EXPECT_EQ(app().exit_code(), kRestartExitCode);
}

TEST_F(HeadlessRunEvents, ChannelsKeepOrderAndFailOnceTheirWindowIsGone) {
    auto channel = app().channel("main", "__CHANNEL__:4");
    ASSERT_TRUE(channel.ok()) << channel.error();
    ASSERT_TRUE((*channel)->send_json(Json{{"n", 1}}).ok());
    ASSERT_TRUE((*channel)->send_bytes(Bytes{1, 2}).ok());
    // JSON and byte messages to one channel are kept in a single list, so their order relative to
    // each other can be checked.
    EXPECT_EQ(app().channel_messages("main", 4),
              (std::vector<ChannelMessage>{Json{{"n", 1}}, Bytes{1, 2}}));
    EXPECT_EQ(app().channel("nowhere", "__CHANNEL__:4").error(), "no window labelled nowhere");
    ASSERT_TRUE(app().destroy_window("main").ok());
    // The test still owns the channel object; with its window destroyed, sending returns a
    // failure.
    EXPECT_FALSE((*channel)->send_json(nullptr).ok());
}

TEST_F(HeadlessRunEvents, TheChannelSinkSeesEverySendInOrderFromManyThreads) {
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, ChannelMessage>> seen;
    app().set_channel_sink([&](std::string_view label, std::uint32_t id, const ChannelMessage& m) {
        EXPECT_EQ(label, "main");
        // Sends come from two threads, so the vector they share is guarded here.
        std::lock_guard lock(mutex);
        seen.emplace_back(id, m);
    });
    auto a = app().channel("main", "__CHANNEL__:5");
    auto b = app().channel("main", "__CHANNEL__:6");
    ASSERT_TRUE(a.ok() && b.ok());
    std::thread other([&] {
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE((*b)->send_bytes(Bytes{std::uint8_t(i)}).ok());
    });
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE((*a)->send_json(Json(i)).ok());
    other.join();
    std::vector<ChannelMessage> on_a, on_b;
    // The two threads may interleave in any way, so only the order within each channel is defined.
    // The common list is split by id before it is compared with what the application recorded.
    for (auto& [id, m] : seen)
        (id == 5 ? on_a : on_b).push_back(m);
    EXPECT_EQ(on_a, app().channel_messages("main", 5));
    EXPECT_EQ(on_b, app().channel_messages("main", 6));
    // The size is asserted first because the checks below index into the lists.
    ASSERT_EQ(on_a.size(), 100u);
    EXPECT_EQ(on_a[99], ChannelMessage(Json(99)));
    EXPECT_EQ(on_b[42], ChannelMessage(Bytes{42}));
}

TEST_F(HeadlessRunEvents, WindowOperationsActOnTheLabelledWindow) {
    // Two by one pixels at four bytes each need 8 bytes, which this image has. The 2 by 2 image
    // below would need 16 and is refused.
    RgbaImage icon{2, 1, Bytes(8, 255)};
    EXPECT_TRUE(app().set_window_icon("main", icon).ok());
    EXPECT_FALSE(app().set_window_icon("main", RgbaImage{2, 2, Bytes(8, 255)}).ok());
    EXPECT_FALSE(app().focus_window("other").ok());
    // Puts the window into the minimized state first, so that the later check of minimized shows
    // that unminimize_window had an effect.
    app().minimize("main");
    ASSERT_TRUE(app().unminimize_window("main").ok());
    ASSERT_TRUE(app().focus_window("main").ok());
    auto w = app().window("main");
    ASSERT_TRUE(w.has_value());
    EXPECT_FALSE(w->minimized);
    EXPECT_TRUE(w->focused);
    ASSERT_TRUE(w->icon.has_value());
    // These are the pixels of the first image, so the refused one did not replace it.
    EXPECT_EQ(w->icon->pixels, icon.pixels);
}

TEST_F(HeadlessRunEvents, EventsToAWindowMadeToFailFailWhileItStaysOpen) {
    WindowOptions tab;
    tab.label = "tab-1";
    ASSERT_TRUE(app().open_window(tab).ok());
    app().fail_events_to("tab-1");
    EXPECT_EQ(app().emit_to("tab-1", "e", Json(1)).error(),
              "the page of window tab-1 takes no events");
    EXPECT_TRUE(app().emit_to("main", "e", Json(2)).ok());
    EXPECT_EQ(app().window_labels(), (std::vector<std::string>{"main", "tab-1"}));
    // The failed event is not recorded, which leaves the one sent to main.
    const std::vector<Event> events = harness_.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].label, "main");
}

} // namespace
} // namespace vexil::testing
