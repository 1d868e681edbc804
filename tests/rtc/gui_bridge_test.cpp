// A page drives the WebRTC bridge through the real IPC of a WebKitGTK window: it creates two
// connections whose events come on two channels, negotiates between them, trickles their
// candidates and sends a message each way on a data channel, all by commands, as the web UI does.
#include "rtc/commands.hpp"
#include "rtc/native_rtc.hpp"
#include "rtc/private_network.hpp"
#include "support/gui_driver.hpp"

#include <gtest/gtest.h>
#include <stdexcept>

namespace vexil::testing {
namespace {

// The connections' peers need a network: the process takes one of its own before the first
// test starts any thread (the window's display and session bus are reached by path, which the
// move keeps).
class PrivateNetwork : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string failure = enter_linked_network();
        if (!failure.empty()) throw std::runtime_error(failure);
    }
};
::testing::Environment* const kNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// Two connections of one page, each with its events channel; resolves with what each side saw.
constexpr const char* kSession = R"(
    const seen = {a: [], b: []};
    let wake = () => {};
    const changed = () => wake();
    const channel = side => new __VEXIL__.Channel(m => { seen[side].push(m); changed(); });
    const until = (what, test) => new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('no ' + what + ': ' + JSON.stringify(seen))), 30000);
        const check = () => { const v = test(); if (v) { clearTimeout(timer); resolve(v); } else wake = check; };
        check();
    });
    const event = (side, test) => seen[side].find(test);
    const rtc = (cmd, args) => __VEXIL__.invoke(cmd, args);

    const a = await rtc('rtc_create', {config: {}, events: channel('a')});
    const b = await rtc('rtc_create', {config: {}, events: channel('b')});
    const mine = await rtc('rtc_create_data_channel', {id: a, label: 'chat', ordered: true});
    const offer = await rtc('rtc_create_offer', {id: a, iceRestart: false});
    await rtc('rtc_set_description', {id: a, remote: false, description: offer});
    await rtc('rtc_set_description', {id: b, remote: true, description: offer});
    const answer = await rtc('rtc_create_answer', {id: b});
    await rtc('rtc_set_description', {id: b, remote: false, description: answer});
    await rtc('rtc_set_description', {id: a, remote: true, description: answer});

    // Trickle: every candidate each side has gathered goes to the other, now and as it comes.
    const handed = {a: 0, b: 0};
    const trickle = async () => {
        for (const [from, to] of [['a', b], ['b', a]]) {
            const list = seen[from].filter(e => e.kind === 'icecandidate' && e.candidate);
            while (handed[from] < list.length)
                await rtc('rtc_add_ice_candidate', {id: to, candidate: list[handed[from]++].candidate});
        }
    };
    const connected = side => event(side, e => e.kind === 'connection' && e.state === 'connected');
    await until('connection', () => { trickle(); return connected('a') && connected('b'); });

    const theirs = await until('datachannel', () => event('b', e => e.kind === 'datachannel'));
    await until('open on a', () => event('a', e => e.kind === 'open' && e.channel === mine));
    await until('open on b', () => event('b', e => e.kind === 'open' && e.channel === theirs.channel));
    await rtc('rtc_send', {id: a, channel: mine, data: 'ping ✓'});
    const ping = await until('ping', () => event('b', e => e.kind === 'message'));
    await rtc('rtc_send', {id: b, channel: theirs.channel, data: 'pong'});
    const pong = await until('pong', () => event('a', e => e.kind === 'message'));
    await rtc('rtc_close_channel', {id: a, channel: mine});
    const closed = await until('close on b', () => event('b', e => e.kind === 'close'));
    await rtc('rtc_close', {id: a});
    await rtc('rtc_close', {id: b});
    return {ids: [a, b, mine], theirs, ping, pong, closed};
)";

TEST(GuiBridge, PageNegotiatesAndExchangesMessagesThroughCommandsAndChannels) {
    GuiDriver driver;
    driver.start();
    driver.app().state().manage(std::make_shared<rtc::NativeRtc>());
    register_rtc_commands(driver.commands());
    driver.open("main");

    const Json got = driver.eval("main", kSession);
    EXPECT_EQ(got["ids"], Json::parse("[1, 2, 3]"));
    EXPECT_EQ(got["theirs"],
              Json::parse(
                  R"({"channel":1073741824,"kind":"datachannel","label":"chat","ordered":true})"));
    EXPECT_EQ(got["ping"],
              Json::parse(R"({"channel":1073741824,"data":"ping ✓","kind":"message"})"));
    EXPECT_EQ(got["pong"], Json::parse(R"({"channel":3,"data":"pong","kind":"message"})"));
    EXPECT_EQ(got["closed"], Json::parse(R"({"channel":1073741824,"kind":"close"})"));
}

} // namespace
} // namespace vexil::testing
