// A desk host that does not answer holds none of the program's other commands: with as many desk
// room requests in flight as the limit admits, each waiting on the host, board storage, a file
// write, the relay's status and the host's stop are still answered, each before the host answers
// anything.
#include "boards/commands.hpp"
#include "boards/storage_lock.hpp"
#include "desk_host_fixture.hpp"
#include "deskhost/host_proxy.hpp"
#include "files/file_commands.hpp"
#include "files/path_scope.hpp"
#include "relay/peer_relay.hpp"
#include "relay/relay_commands.hpp"

#include <future>

namespace vexil::deskhost {
namespace {

using testing::error_of;
using testing::json_of;

class BusyHostTest : public DeskHostFixture {
protected:
    // The program's own blocking pool.
    BusyHostTest() : DeskHostFixture("app.thevexil", kProgramBlockingThreads) {}

    void SetUp() override {
        DeskHostFixture::SetUp();
        if (IsSkipped()) return;
        auto& state = harness_.app().state();
        state.manage(std::make_shared<boards::BoardStorageLock>());
        state.manage(std::make_shared<files::PathScope>());
        state.manage(std::make_shared<relay::PeerRelay>());
        register_board_commands(harness_.table());
        files::register_file_commands(harness_.table());
        relay::register_relay_commands(harness_.table());
        ASSERT_EQ(json_of(start()).value("running", false), true);
    }
};

TEST_F(BusyHostTest, OtherCommandsAnswerWhileEveryRequestWaitsOnTheHost) {
    // Requests that the host holds unanswered, with the longest time limit a page may ask for.
    std::vector<std::future<Reply>> waiting;
    for (std::size_t i = 0; i < kMaxInFlight; ++i)
        waiting.push_back(send_request(shaped({{"hold", true}}, 35000)));
    // The stand-in answers this once it holds all of them.
    auto all_held = shaped_exchange({{"heldCount", kMaxInFlight}});
    ASSERT_TRUE(all_held) << all_held.error();
    ASSERT_EQ(host_->in_flight->load(), kMaxInFlight);
    const auto none_answered = [&] {
        for (auto& w : waiting)
            if (w.wait_for(std::chrono::seconds(0)) != std::future_status::timeout) {
                ADD_FAILURE() << "a request answered: " << error_of(w.get());
                return false;
            }
        return true;
    };

    EXPECT_TRUE(json_of(harness_.call("board_storage_list")).is_array());
    EXPECT_TRUE(none_answered());
    const std::string ticket = "0b9e5b0e-8f3a-4c1e-9d2a-1f2e3d4c5b6a";
    EXPECT_EQ(json_of(harness_.call_raw(
                  "board_storage_stage", Bytes(4096, 7),
                  {{"x-board-id", "b1"}, {"x-ticket", ticket}, {"x-object", "envelope"}})),
              4096);
    EXPECT_TRUE(none_answered());
    const std::string folder = (tmp_ / "data").string();
    ASSERT_EQ(error_of(harness_.call("allow_path", Json{{"path", folder}})), "");
    EXPECT_EQ(json_of(harness_.call_raw("write_file_bytes", Bytes(4096, 9),
                                        {{"x-path", folder + "/written.bin"}})),
              Json(nullptr));
    EXPECT_TRUE(none_answered());
    EXPECT_EQ(json_of(harness_.call("peer_relay_status")).value("running", true), false);
    EXPECT_TRUE(none_answered());
    // The stop ends the host, which then answers no one.
    EXPECT_EQ(json_of(harness_.call("desktop_host_stop")), Json(nullptr));
    for (auto& w : waiting) {
        ASSERT_EQ(w.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_NE(error_of(w.get()), "");
    }
    EXPECT_EQ(host_->in_flight->load(), 0u);
}

} // namespace
} // namespace vexil::deskhost
