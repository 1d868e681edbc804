/*
 * Checks the agreement between windows that comes before the program quits. An exit request is
 * held while the open windows are asked under a new request id; when each has confirmed, the
 * windows are read again and the exit goes ahead with the first request's code. A cancellation, a
 * closed window, a failed event, a late window or the watchdog ends the request and tells the
 * asked windows. The gate holds this state behind one mutex, and the exit issued by the program
 * itself must pass through it once before it is idle again.
 */
#include "base/random.hpp"
#include "shell/quit_gate.hpp"
#include "watched_app.hpp"

#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
#include <thread>

namespace vexil::shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTab = "tab-5b0c8f1e-2a4d-4f7e-9c3b-1d2e3f4a5b6c";
// Stands for a window opened after the request was sent, so it is not among the asked windows.
constexpr const char* kLateTab = "tab-0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

class QuitGateTest : public ::testing::Test {
protected:
    // A watchdog far beyond any test, unless a test makes its own gate.
    WatchedApp watch;
    // Members are initialised in declaration order, so `watch` has to stay above this line.
    std::shared_ptr<HeadlessApp> app = watch.app();
    std::shared_ptr<QuitGate> gate = std::make_shared<QuitGate>(std::chrono::hours(1));

    // Starts a request with main and the tab open; gives its id.
    std::string ask_two(std::optional<std::int32_t> code = 3) {
        watch.set_windows({"main", kTab});
        // True means the exit is held back for now; false would let it proceed.
        EXPECT_TRUE(on_exit_requested(app, gate, code));
        const auto sent = watch.sent();
        EXPECT_EQ(sent.size(), 2u);
        // A failed `EXPECT` does not stop the function, so this guard keeps the access to the
        // first element below within bounds.
        if (sent.empty()) return "";
        const std::string id = sent[0].request_id;
        EXPECT_EQ(sent, (std::vector<Sent>{{"main", std::string(kRequestQuitEvent), id},
                                           {kTab, std::string(kRequestQuitEvent), id}}));
        // The request events are removed so that later checks on `sent` see just what the test
        // itself caused.
        watch.clear();
        return id;
    }

    // Builds the expected cancellation events; the order of the labels matters because the lists
    // are compared element by element.
    std::vector<Sent> cancelled_to(std::vector<std::string> labels, const std::string& id) {
        std::vector<Sent> out;
        for (auto& l : labels)
            out.push_back({l, std::string(kQuitCancelledEvent), id});
        return out;
    }

    bool is_idle() {
        auto lock = gate->mutex.lock();
        return std::holds_alternative<QuitIdle>(gate->state);
    }

    void poison() {
        try {
            // The exception leaves this block while the lock is held, and unwinding through the
            // lock marks the mutex as poisoned.
            auto lock = gate->mutex.lock();
            throw std::runtime_error("holder fails");
        } catch (const std::runtime_error&) {
        }
    }
};

// The window layer reads its windows under a lock of its own, and a window's destruction reaches
// the gate while that lock may be held; so the gate must read the windows without holding its own
// lock. A probe thread tries the gate's lock at every read: it gets it at once when the gate is
// free, and only after the read has returned (and the gate let go) otherwise.
TEST_F(QuitGateTest, TheWindowsAreReadWithoutTheGateLockHeld) {
    std::vector<std::thread> probes;
    int reads = 0;
    int reads_under_lock = 0;
    app->set_window_read_hook([&] {
        ++reads;
        // The promise is shared because the hook may give up waiting and return before the probe
        // thread gets the lock; the probe still needs a live promise to set.
        auto taken = std::make_shared<std::promise<void>>();
        std::future<void> got = taken->get_future();
        probes.emplace_back([gate = gate, taken] {
            auto lock = gate->mutex.lock();
            taken->set_value();
        });
        // Waiting without a limit would deadlock if the reader held the gate's lock, since the
        // probe could not get it until this hook returned. The timeout turns that case into a
        // count.
        if (got.wait_for(testing::patience()) != std::future_status::ready) ++reads_under_lock;
    });
    const std::string id = ask_two();
    EXPECT_EQ(*desktop_confirm_quit(*app, *gate, "main", id), true);
    EXPECT_EQ(*desktop_confirm_quit(*app, *gate, kTab, id), true);
    EXPECT_EQ(watch.exits(), std::vector<int>{3});
    // The hook refers to local variables of this test, so it is removed before they go out of
    // scope and before the probe threads are joined.
    app->set_window_read_hook(nullptr);
    // Destroying a thread that is still joinable ends the process, so each probe is joined first.
    for (std::thread& t : probes)
        t.join();
    EXPECT_GE(reads, 2) << "the request and the last confirmation both read the windows";
    EXPECT_EQ(reads_under_lock, 0);
}

TEST_F(QuitGateTest, EveryWindowConfirmsThenTheExitGoesAheadWithItsCode) {
    const std::string id = ask_two(3);
    EXPECT_TRUE(is_canonical_uuid(id));

    EXPECT_EQ(*desktop_confirm_quit(*app, *gate, "main", id), true);
    EXPECT_TRUE(watch.exits().empty());
    // True means the confirmation was accepted, not that the exit has begun. Main counts once
    // however often it answers, so the tab's answer is still needed.
    EXPECT_EQ(*desktop_confirm_quit(*app, *gate, "main", id), true) << "repeated confirmation";
    EXPECT_TRUE(watch.exits().empty());
    EXPECT_EQ(*desktop_confirm_quit(*app, *gate, kTab, id), true);
    EXPECT_EQ(watch.exits(), std::vector<int>{3});

    // The program's own exit request passes once, and the gate is idle again.
    EXPECT_FALSE(on_exit_requested(app, gate, 3));
    EXPECT_TRUE(is_idle());
    EXPECT_TRUE(watch.sent().empty());
}

TEST_F(QuitGateTest, AWindowOpenedDuringTheRequestCancelsAtTheLastConfirmation) {
    const std::string id = ask_two();
    watch.set_windows({"main", kTab, kLateTab});

    EXPECT_EQ(*desktop_confirm_quit(*app, *gate, "main", id), true);
    // The open windows are compared with the asked ones just at the last confirmation, which is
    // why main's answer above still gets true. The late tab was not asked, so it gets no
    // cancellation event.
    EXPECT_EQ(*desktop_confirm_quit(*app, *gate, kTab, id), false);
    EXPECT_TRUE(watch.exits().empty());
    EXPECT_EQ(watch.sent(), cancelled_to({"main", kTab}, id));
    EXPECT_TRUE(is_idle());
}

TEST_F(QuitGateTest, CancellationTellsEveryAskedWindowAndEndsTheRequest) {
    const std::string id = ask_two();

    EXPECT_EQ(*desktop_cancel_quit(*app, *gate, kTab, id), true);
    // The window that cancelled is told as well, so both asked windows can react to the same
    // event.
    EXPECT_EQ(watch.sent(), cancelled_to({"main", kTab}, id));
    EXPECT_TRUE(is_idle());

    watch.clear();
    // With the request ended its id matches nothing, and a late answer gets a plain false rather
    // than an error.
    EXPECT_EQ(*desktop_confirm_quit(*app, *gate, "main", id), false);
    EXPECT_EQ(*desktop_cancel_quit(*app, *gate, "main", id), false);
    EXPECT_TRUE(watch.sent().empty());
    EXPECT_TRUE(watch.exits().empty());
}

TEST_F(QuitGateTest, StaleIdsAndUnaskedWindowsChangeNothing) {
    const std::string id = ask_two();
    const std::string stale = new_uuid_v4();
    // The late tab is open here, so it is refused because it was not asked and not because it is
    // missing.
    watch.set_windows({"main", kTab, kLateTab});

    EXPECT_EQ(*desktop_confirm_quit(*app, *gate, "main", stale), false);
    EXPECT_EQ(*desktop_confirm_quit(*app, *gate, kLateTab, id), false);
    EXPECT_EQ(*desktop_cancel_quit(*app, *gate, "main", stale), false);
    EXPECT_EQ(*desktop_cancel_quit(*app, *gate, kLateTab, id), false);
    EXPECT_FALSE(cancel_quit_request(*app, *gate, stale));
    EXPECT_TRUE(watch.sent().empty());

    // The request still stands: both asked windows can settle it once the late one is gone.
    watch.set_windows({"main", kTab});
    EXPECT_EQ(*desktop_confirm_quit(*app, *gate, "main", id), true);
    EXPECT_EQ(*desktop_confirm_quit(*app, *gate, kTab, id), true);
    EXPECT_EQ(watch.exits(), std::vector<int>{3});
}

TEST_F(QuitGateTest, ClosingAnAskedWindowCancelsForAll) {
    const std::string id = ask_two();
    // Counts calls of the first hook, which stops the desk host; the second hook, for the web
    // processes, is left empty as this path does not need it.
    int desk_host_stops = 0;
    const QuitHooks hooks{[&] { ++desk_host_stops; }, nullptr};

    watch.set_windows({"main"}); // the tab is gone and receives nothing
    on_window_destroyed(*app, *gate, kTab, hooks);
    EXPECT_EQ(watch.sent(), cancelled_to({"main"}, id));
    EXPECT_TRUE(is_idle());
    EXPECT_EQ(desk_host_stops, 0) << "a window is still open";
}

TEST_F(QuitGateTest, ClosingAWindowThatWasNotAskedLeavesTheRequest) {
    const std::string id = ask_two();
    watch.set_windows({"main", kTab, kLateTab});
    on_window_destroyed(*app, *gate, kLateTab, {});
    EXPECT_TRUE(watch.sent().empty());
    EXPECT_FALSE(is_idle());
}

TEST_F(QuitGateTest, TheLastWindowGoneStopsTheDeskHostWithoutAQuit) {
    int desk_host_stops = 0;
    const QuitHooks hooks{[&] { ++desk_host_stops; }, nullptr};
    // The window layer may or may not still list the destroyed window.
    watch.set_windows({"main"});
    // Main is still listed here although it is the window being destroyed, so it must not count as
    // open. The second call has an empty list, and both must stop the desk host, giving 2.
    on_window_destroyed(*app, *gate, "main", hooks);
    watch.set_windows({});
    on_window_destroyed(*app, *gate, "main", hooks);
    EXPECT_EQ(desk_host_stops, 2);
    EXPECT_TRUE(watch.sent().empty());
}

TEST_F(QuitGateTest, TheFinalExitStopsTheDeskHostThenKillsWebProcesses) {
    std::vector<std::string> order;
    // The web processes are killed after the desk host has stopped, so the order of the two calls
    // matters and not just that both happen.
    on_exit(QuitHooks{[&] { order.push_back("desk host"); }, [&] { order.push_back("kill"); }});
    EXPECT_EQ(order, (std::vector<std::string>{"desk host", "kill"}));
}

TEST_F(QuitGateTest, TheWatchdogCancelsAnUnansweredRequest) {
    // The gate is replaced before the request starts, since its timeout is given at construction.
    gate = std::make_shared<QuitGate>(50ms);
    watch.set_windows({"main", kTab});
    ASSERT_TRUE(on_exit_requested(app, gate, std::nullopt));
    const std::string id = watch.sent().at(0).request_id;

    // Two request events and two cancellations make four. The list was not cleared, so the
    // comparison below skips the first two.
    ASSERT_TRUE(watch.wait_for_sent(4));
    const auto sent = watch.sent();
    EXPECT_EQ(std::vector<Sent>(sent.begin() + 2, sent.end()), cancelled_to({"main", kTab}, id));
    EXPECT_EQ(*desktop_confirm_quit(*app, *gate, "main", id), false);
}

TEST_F(QuitGateTest, ASecondExitRequestWhilePendingIsHeldAndStartsNothing) {
    const std::string id = ask_two();
    // The second request is held like the first, but its code 9 is dropped: no new id is sent and
    // the pending confirmations still count.
    EXPECT_TRUE(on_exit_requested(app, gate, 9));
    EXPECT_TRUE(watch.sent().empty());
    EXPECT_EQ(*desktop_confirm_quit(*app, *gate, "main", id), true);
    EXPECT_EQ(*desktop_confirm_quit(*app, *gate, kTab, id), true);
    EXPECT_EQ(watch.exits(), std::vector<int>{3}) << "the first request's code stands";
}

struct NoWindowCase {
    const char* label;
    std::optional<std::int32_t> code;
    int exit_code;
};

void PrintTo(const NoWindowCase& c, std::ostream* os) {
    *os << c.label;
}

class QuitGateNoWindowTest : public QuitGateTest,
                             public ::testing::WithParamInterface<NoWindowCase> {};

TEST_P(QuitGateNoWindowTest, ExitsAtOnceWithTheRequestsCode) {
    watch.set_windows({});
    // With no window to ask, the program issues its own exit at once and still holds the original
    // request. The exit it issued comes back as a new request, and that one is let through.
    EXPECT_TRUE(on_exit_requested(app, gate, GetParam().code));
    EXPECT_EQ(watch.exits(), std::vector<int>{GetParam().exit_code});
    EXPECT_TRUE(watch.sent().empty());
    EXPECT_FALSE(on_exit_requested(app, gate, GetParam().exit_code));
    EXPECT_TRUE(is_idle());
}

INSTANTIATE_TEST_SUITE_P(Cases, QuitGateNoWindowTest,
                         ::testing::Values(NoWindowCase{"WithCode", 5, 5},
                                           NoWindowCase{"WithoutCode", std::nullopt, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(QuitGateTest, TheRestartCodeRunsTheSameStepsAndIsKept) {
    // The window layer lets a restart through whatever the handler answers; the protocol still
    // asks the windows and, once they agree, exits with the restart code.
    constexpr std::int32_t kRestart = 2147483647;
    const std::string id = ask_two(kRestart);
    EXPECT_EQ(*desktop_confirm_quit(*app, *gate, "main", id), true);
    EXPECT_EQ(*desktop_confirm_quit(*app, *gate, kTab, id), true);
    // The code is the largest signed 32-bit value and has to come out unchanged.
    EXPECT_EQ(watch.exits(), std::vector<int>{kRestart});
}

TEST_F(QuitGateTest, AFailedRequestEventCancelsTheRequest) {
    watch.set_windows({"main", kTab});
    app->fail_events_to(kTab);
    // Main has already been asked when the event to the tab fails, so main must be told that the
    // quit is off. The exit itself stays held, as the true result shows.
    EXPECT_TRUE(on_exit_requested(app, gate, 1));
    const auto sent = watch.sent();
    ASSERT_EQ(sent.size(), 2u);
    const std::string id = sent[0].request_id;
    EXPECT_EQ(sent[0], (Sent{"main", std::string(kRequestQuitEvent), id}));
    EXPECT_EQ(sent[1], (Sent{"main", std::string(kQuitCancelledEvent), id}));
    EXPECT_TRUE(is_idle());
}

TEST_F(QuitGateTest, AnotherEditionLetsExitsPassAndRefusesTheCommands) {
    watch = WatchedApp("app.thevexil.dev");
    // `app` still points to the application of the replaced `watch`, so it has to be fetched
    // again.
    app = watch.app();
    watch.set_windows({"main", kTab});
    // False lets the exit go on at once: this application identifier has no quit protocol, so no
    // window is asked and the gate stays idle.
    EXPECT_FALSE(on_exit_requested(app, gate, 1));
    EXPECT_TRUE(watch.sent().empty());
    EXPECT_TRUE(is_idle());
    EXPECT_EQ(desktop_confirm_quit(*app, *gate, "main", "x").error(),
              "Desktop hosting is available only in The Vexil");
    EXPECT_EQ(desktop_cancel_quit(*app, *gate, "main", "x").error(),
              "Desktop hosting is available only in The Vexil");
}

TEST_F(QuitGateTest, APoisonedGateHoldsExitsAndRefusesTheCommands) {
    watch.set_windows({"main"});
    poison();
    // When the state cannot be relied on, the exit is held rather than let through, and neither a
    // question nor an exit is sent.
    EXPECT_TRUE(on_exit_requested(app, gate, 1));
    EXPECT_TRUE(watch.sent().empty());
    EXPECT_TRUE(watch.exits().empty());
    EXPECT_EQ(desktop_confirm_quit(*app, *gate, "main", "x").error(), "Quit state is unavailable");
    EXPECT_EQ(desktop_cancel_quit(*app, *gate, "main", "x").error(), "Quit state is unavailable");
    // This function returns a plain bool, so a poisoned gate shows up as false, the same answer as
    // for an unknown id.
    EXPECT_FALSE(cancel_quit_request(*app, *gate, "x"));
}

} // namespace
} // namespace vexil::shell
