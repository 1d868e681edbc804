// The context's access list installed as the router's access hook: calls routed the way the
// window layer routes them, with the page counted as local exactly when it is a page of the
// application origin.
#include "config/app_context.hpp"
#include "framework/access_check.hpp"
#include "framework/app_config.hpp"
#include "framework/ipc_router.hpp"

#include <gtest/gtest.h>

#include "support/command_harness.hpp"

namespace vexil::config {
namespace {

using vexil::testing::CommandHarness;

// A page of the application origin, matching the scheme the fixture puts into config_.
constexpr const char* kOwnPage = "thevexil://localhost/index.html";

// One call to route: which command, from which window, on which page. The name becomes the test's
// name, so it must be unique and hold only letters, digits and underscores.
struct AccessRouteCase {
    const char* name;
    const char* command;
    const char* window;
    const char* page;
    // The answer: "ok" for a call that reached its command, else the refusal text.
    const char* answer;
};

// Shows the case name in failure output instead of the bytes of five pointers.
void PrintTo(const AccessRouteCase& c, std::ostream* os) {
    *os << c.name;
}

// Wires a real router to the real access list, with tiny commands behind it that answer "ok". An
// "ok" therefore means that the call passed the access check and reached a command, while every
// other answer comes back as an Error text.
class AccessRouting : public ::testing::TestWithParam<AccessRouteCase> {
protected:
    AccessRouting() {
        // Needed before route runs, since is_app_page compares each page with the origin that this
        // configuration describes.
        config_.scheme = "thevexil";
        const AppContext context = generate_app_context(embedded_asset_table());
        // The check sits in front of the commands registered below. Since
        // "plugin:opener|open_path" is registered, its refusal can only come from the access list,
        // not from a missing command.
        router_.set_access_check(make_access_check(context.access));
        // Stand-ins for a granted command, a command the list does not hold and a command of
        // the program itself.
        for (const char* name : {"plugin:dialog|open", "plugin:opener|open_path"})
            router_.plugin_commands().add(name, Runs::here,
                                          [](Invocation&) -> Reply { return Json("ok"); });
        // Returning true means the call was taken and answered. Returning false leaves it
        // unanswered, and the router then replies "Command nope not found" for the name no one
        // knows.
        router_.set_command_handler([](CommandCall call) {
            if (call.name != "stat") return false;
            call.respond(Json("ok"));
            return true;
        });
    }

    // Sends one case through the router and returns its answer synchronously.
    Reply route(const AccessRouteCase& c) {
        std::optional<Reply> answer;
        CommandCall call;
        call.name = c.command;
        call.app = harness_.app_ptr();
        call.window_label = c.window;
        call.respond = [&](Reply r) { answer = std::move(r); };
        // The window label is passed twice, and whether the page is local is worked out here from
        // its address, not taken from the case.
        const CallSource source{c.window, c.window, c.page, is_app_page(config_, c.page)};
        router_.route(std::move(call), source);
        // A call nobody answered turns into an error whose text matches no expected answer, so it
        // fails the test instead of passing silently.
        return answer ? *answer : Reply(Error{"no answer"});
    }

    AppConfig config_;
    CommandHarness harness_;
    IpcRouter router_;
};

TEST_P(AccessRouting, Answer) {
    const AccessRouteCase& c = GetParam();
    const Reply reply = route(c);
    if (std::string_view(c.answer) == "ok") {
        // The streamed part is evaluated only if the assertion fails, and by then the reply does
        // hold an Error, so the std::get cannot throw.
        ASSERT_TRUE(std::holds_alternative<Json>(reply)) << std::get<Error>(reply).text;
        EXPECT_EQ(std::get<Json>(reply), Json("ok"));
    } else {
        ASSERT_TRUE(std::holds_alternative<Error>(reply));
        EXPECT_EQ(std::get<Error>(reply).text, c.answer);
    }
}

// Shared by the seven dialog cases that are refused, whether because of the window or the page.
constexpr const char* kDialogRefused = "Command plugin:dialog|open not allowed by ACL";

// The dialog grants name the windows "main" and "tab-*". "tab-" passes because the star also
// matches nothing, "main2" fails because a name without a star must match whole, and "Main" fails
// because case counts. The program's own "stat" works from window "other", as the list does not
// name it, yet is still refused to a page outside the application origin.
INSTANTIATE_TEST_SUITE_P(
    Calls, AccessRouting,
    ::testing::Values(
        AccessRouteCase{"main", "plugin:dialog|open", "main", kOwnPage, "ok"},
        AccessRouteCase{"tab_x", "plugin:dialog|open", "tab-x", "thevexil://localhost/?doc=1",
                        "ok"},
        AccessRouteCase{"bare_tab", "plugin:dialog|open", "tab-", kOwnPage, "ok"},
        AccessRouteCase{"other", "plugin:dialog|open", "other", kOwnPage, kDialogRefused},
        AccessRouteCase{"Main", "plugin:dialog|open", "Main", kOwnPage, kDialogRefused},
        AccessRouteCase{"main_prefix", "plugin:dialog|open", "main2", kOwnPage, kDialogRefused},
        AccessRouteCase{"remote_page", "plugin:dialog|open", "main", "https://example.com/",
                        kDialogRefused},
        AccessRouteCase{"asset_page", "plugin:dialog|open", "main",
                        "asset://localhost/%2Ftmp%2Fx.html", kDialogRefused},
        AccessRouteCase{"http_form_of_origin", "plugin:dialog|open", "main",
                        "http://thevexil.localhost/index.html", kDialogRefused},
        AccessRouteCase{"lookalike_host", "plugin:dialog|open", "main",
                        "thevexil://localhost.example/", kDialogRefused},
        AccessRouteCase{"not_in_list", "plugin:opener|open_path", "main", kOwnPage,
                        "Command plugin:opener|open_path not allowed by ACL"},
        AccessRouteCase{"own_command_any_window", "stat", "other", kOwnPage, "ok"},
        AccessRouteCase{"own_command_remote", "stat", "main", "https://example.com/",
                        "Command stat not allowed by ACL"},
        AccessRouteCase{"unknown_own_command", "nope", "main", kOwnPage, "Command nope not found"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vexil::config
