// End-to-end tests of event listening: a page listens through the command bridge, and events
// reach only the windows whose page listens, as long as that page lives.
#include "support/gui_driver.hpp"

#include <gtest/gtest.h>

namespace vexil::testing {
namespace {

// Runs a page in "main" under an access check that refuses the window "other", so a test can
// compare a listener that is registered with one that is turned away.
class GuiEvent : public ::testing::Test {
protected:
    void SetUp() override {
        driver_.start([](AppBuilder& builder) { builder.access_check(refusing_window("other")); });
        driver_.open("main");
    }

    bool listening(const std::string& label, const std::string& event) {
        // Asks the program's own register of listeners, not the page, so it shows whether events
        // would be sent there at all.
        return driver_.app().listeners().listening(label, event);
    }

    // Makes the page of label record the payloads of event in window.got.
    void record(const std::string& label, const std::string& event) {
        // Awaiting listen means that the listener is registered when this returns, so an event
        // sent next is not missed. window.off holds the latest remover; recording twice on one
        // page overwrites the first.
        driver_.eval(label, "window.got = window.got || []; window.off = await __VEXIL__.listen('" +
                                event + "', e => window.got.push(e.payload)); return null;");
    }

    Json got(const std::string& label) { return driver_.eval(label, "return window.got;"); }

    GuiDriver driver_;
};

TEST_F(GuiEvent, ListenerReceivesEventsUntilItIsRemoved) {
    record("main", "test://x");
    EXPECT_TRUE(listening("main", "test://x"));
    EXPECT_FALSE(listening("main", "test://y"));

    ASSERT_TRUE(driver_.app().emit_to("main", "test://x", Json{{"n", 1}}));
    // A successful emit does not mean the page has run its handler yet, so the result is polled.
    driver_.pump_until([&] { return got("main").size() == 1; });
    EXPECT_EQ(got("main"), (Json{{{"n", 1}}}));

    driver_.eval("main", "await window.off(); return null;");
    EXPECT_FALSE(listening("main", "test://x"));
    // A page emit still reaches a listening window; the removed listener hears nothing.
    driver_.open("second");
    record("second", "test://x");
    driver_.eval("main", "await __VEXIL__.emit('test://x', 2); return null;");
    // The arrival in the second window shows that the event went out, which gives meaning to the
    // unchanged list in main.
    driver_.pump_until([&] { return got("second").size() == 1; });
    EXPECT_EQ(got("main"), (Json{{{"n", 1}}}));
}

TEST_F(GuiEvent, NewPageStartsWithoutListeners) {
    record("main", "test://x");
    webkit_web_view_reload(driver_.app().web_view("main"));
    // The register drops the old page's listeners on its own, without a call from the page. The
    // check is repeated after loading, since the new page must not inherit them.
    driver_.pump_until([&] { return !listening("main", "test://x"); });
    driver_.wait_loaded("main");
    EXPECT_FALSE(listening("main", "test://x"));
}

TEST_F(GuiEvent, RefusedListenRejectsAndRegistersNothing) {
    driver_.open("other");
    const Json refused = driver_.eval("other", R"(
        try { await __VEXIL__.listen('test://x', () => {}); return 'listened'; }
        catch (e) { return e; })");
    EXPECT_EQ(refused, "Command plugin:event|listen not allowed by ACL");
    // The refusal has to come before registration, or the window would receive events it may not
    // listen to.
    EXPECT_FALSE(listening("other", "test://x"));
}

TEST_F(GuiEvent, ArgumentErrorsOfTheEventCommands) {
    const Json got = driver_.eval("main", R"(
        const out = [];
        const calls = [['plugin:event|listen', {}], ['plugin:event|unlisten', {eventId: -1}],
                       ['plugin:event|emit_to', {target: 'nowhere', event: 'x'}]];
        for (const [name, args] of calls) {
            try { await __VEXIL__.invoke(name, args); out.push('resolved'); }
            catch (e) { out.push(e); }
        }
        return out;)");
    // The answers are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "invalid args `event` for command `plugin:event|listen`: "
                      "command plugin:event|listen missing required key event");
    // Just the beginning is compared, which leaves the wording of the number error open.
    EXPECT_TRUE(got[1].get<std::string>().starts_with(
        "invalid args `eventId` for command `plugin:event|unlisten`"))
        << got[1];
    EXPECT_EQ(got[2], "no window labelled nowhere");
}

} // namespace
} // namespace vexil::testing
