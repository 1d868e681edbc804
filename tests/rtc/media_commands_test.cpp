/*
 * Drives the rtc commands through a command harness, over a peer whose next add can be held, to
 * check how slots are given to local tracks. HeldBridge creates one connection, and its helpers
 * send commands for that id. The first test parks an add in a second thread while the main thread
 * writes and adds; the second fills the slots up to the limit.
 */
#include "rtc/media_commands.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "rtc/commands.hpp"
#include "rtc/held_peer.hpp"
#include "rtc/media.hpp"
#include "rtc/media_driver.hpp"
#include "rtc/native_rtc.hpp"

namespace vexil::testing {
namespace {

class HeldBridge {
public:
    HeldBridge() {
        harness.app().state().manage(std::make_shared<rtc::NativeRtc>());
        rtc::register_rtc_commands(harness.table(), held_peer_factory(peer));
        id = json_of(
            harness.call("rtc_create", {{"config", Json::object()}, {"events", "__CHANNEL__:1"}}));
    }

    Reply add(const std::string& kind) {
        return harness.call("rtc_add_transceiver",
                            {{"id", id}, {"kind", kind}, {"direction", "sendrecv"}});
    }
    Reply write(std::uint32_t slot) {
        // Slot and duration travel in the binary body, the connection id in a header.
        return harness.call_raw("rtc_write_sample", sample_body(slot, 20000, Bytes{1, 2, 3}),
                                {{"x-rtc-id", dump_json(id)}});
    }

    // Declared before harness, so this reference is dropped only after harness is gone.
    std::shared_ptr<HeldPeer> peer = std::make_shared<HeldPeer>();
    CommandHarness harness;
    Json id;
};

TEST(MediaCommands, SamplesAreWrittenWhileTheStackAddsAnotherTrack) {
    HeldBridge bridge;
    ASSERT_EQ(json_of(bridge.add("video"))["slot"], 0);
    // The hold is set before the thread starts, and the wait comes before the writes; otherwise
    // the add could finish first and slot 1 would already have its track.
    bridge.peer->hold_next_add();
    Reply second;
    std::thread adding([&] { second = bridge.add("audio"); });
    bridge.peer->wait_for_held_add();
    // The track of slot 0 takes its sample while the stack is busy with slot 1, which has no
    // track yet.
    EXPECT_EQ(error_of(bridge.write(0)), "");
    EXPECT_EQ(error_of(bridge.write(1)), "no such track");
    // A third add meanwhile takes the next slot.
    EXPECT_EQ(json_of(bridge.add("video"))["slot"], 2);
    bridge.peer->release();
    // The thread assigns second, so it may be read only after the join.
    adding.join();
    EXPECT_EQ(json_of(second)["slot"], 1);
    EXPECT_EQ(error_of(bridge.write(1)), "");
}

TEST(MediaCommands, AFailedAddGivesItsSlotToTheNextOne) {
    HeldBridge bridge;
    // The refused kind uses up no slot: the next add still gets 0.
    EXPECT_EQ(error_of(bridge.add("Audio")), "unknown track kind Audio");
    EXPECT_EQ(json_of(bridge.add("audio"))["slot"], 0);
    for (std::uint32_t slot = 1; slot < rtc::kMaxLocalTracks; ++slot)
        EXPECT_EQ(json_of(bridge.add("video"))["slot"], slot);
    // The ninth is refused whatever its kind.
    EXPECT_EQ(error_of(bridge.add("Audio")), "too many tracks");
}

} // namespace
} // namespace vexil::testing
