/*
 * Checks the text forms of the host's origin and status, then which refusal a desk host command
 * gives first: unmanaged state, a refused identifier or a broken slot. Each command test builds a
 * bare harness, manages a DesktopHost or leaves it out, registers the commands and calls them by
 * name. Every call is refused before a host could start, so these tests do without the fixture and
 * its private network.
 */
#include "deskhost/desk_host_state.hpp"

#include "desk_host_fixture.hpp"
#include "deskhost/host_addon_record.hpp"

#include <stdexcept>

namespace vexil::deskhost {
namespace {

using testing::error_of;
using testing::json_of;

// Of these three identifiers only the beta one gets port 17825; the dev one shares 17824 with the
// release. A default status has no origin key at all, rather than an empty one.
TEST(DeskHostStateTest, OriginAndStatusForms) {
    EXPECT_EQ(desk_host_origin("app.thevexil"), "http://127.0.0.1:17824");
    EXPECT_EQ(desk_host_origin("app.thevexil.beta"), "http://127.0.0.1:17825");
    EXPECT_EQ(desk_host_origin("app.thevexil.dev"), "http://127.0.0.1:17824");
    EXPECT_EQ(origin_port(kBetaOrigin), 17825);
    EXPECT_EQ(dump_json(desk_host_status_json({})), R"({"running":false})");
    EXPECT_EQ(dump_json(desk_host_status_json({true, std::string(kReleaseOrigin)})),
              R"({"running":true,"origin":"http://127.0.0.1:17824"})");
}

// Commands on an application whose identifier the gate refuses, or whose slot is broken.
class DeskHostCommandGateTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DeskHostCommandGateTest, EveryCommandAnswersTheGateFirst) {
    testing::CommandHarness h(GetParam());
    // Managed here so that the refusal comes from the gate and not from the framework's check for
    // missing state.
    h.app().state().manage(std::make_shared<DesktopHost>());
    DeskHostBuild build;
    register_desk_host_commands(h.table(), build);
    const Json request{{"request", {{"path", "/healthz"}, {"method", "GET"}}}};
    for (const char* command : {"desktop_host_status", "desktop_host_start", "desktop_host_stop"})
        EXPECT_EQ(error_of(h.call(command)), "Desktop hosting is available only in The Vexil")
            << command;
    EXPECT_EQ(error_of(h.call("desktop_host_request", request)),
              "Desktop hosting is available only in The Vexil");
}

INSTANTIATE_TEST_SUITE_P(Identifiers, DeskHostCommandGateTest,
                         ::testing::Values("APP.THEVEXIL", "app.thevexil ", "app.thevexil.dev",
                                           "app.thevexil.test"));

TEST(DeskHostBrokenSlotTest, EveryCommandAfterTheGateAnswersUnavailable) {
    // The gate admits this identifier, so the answers below come from the slot.
    testing::CommandHarness h("app.thevexil.beta");
    auto host = std::make_shared<DesktopHost>();
    h.app().state().manage(host);
    DeskHostBuild build;
    register_desk_host_commands(h.table(), build);
    try {
        // The exception unwinds through the held lock, and that is what breaks the slot.
        SlotLock held(*host->slot);
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    const Json request{{"request", {{"path", "/healthz"}, {"method", "GET"}}}};
    // The second round shows that a refused command does not repair the slot.
    for (int round = 0; round < 2; ++round) {
        for (const char* command :
             {"desktop_host_status", "desktop_host_start", "desktop_host_stop"})
            EXPECT_EQ(error_of(h.call(command)), kStateUnavailableText) << command;
        EXPECT_EQ(error_of(h.call("desktop_host_request", request)), kStateUnavailableText);
    }
    EXPECT_FALSE(stop_desktop_host(*host));
}

TEST(DeskHostStateCommandsTest, MissingStateIsTheFrameworksRefusal) {
    testing::CommandHarness h("app.thevexil");
    DeskHostBuild build;
    register_desk_host_commands(h.table(), build);
    EXPECT_EQ(error_of(h.call("desktop_host_status")),
              state_not_managed_text("host", "desktop_host_status"));
    // The payload lacks its "request" too, yet the missing state is what gets reported.
    EXPECT_EQ(error_of(h.call("desktop_host_request", Json::object())),
              state_not_managed_text("host", "desktop_host_request"));
}

} // namespace
} // namespace vexil::deskhost
