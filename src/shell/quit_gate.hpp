// The quit protocol: no window of the web UI is closed behind its back. An exit request is held
// back while every open window is asked ("orvane://request-quit"); the exit goes ahead once every
// asked window has confirmed and no other window has appeared. A window's cancellation, the loss
// of an asked window or the watchdog ends the request with "orvane://quit-cancelled".
//
// Threads: the run-event entry points run on the main thread, the two commands on the thread
// that delivered the call, and each watchdog on a plain thread of its own. The gate is touched
// only under its mutex, and the mutex is never held while the window layer is asked for its
// windows, an event is sent, a cancellation runs or an exit is requested.
#pragma once

#include "base/app_handle.hpp"
#include "base/poison_mutex.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace vexil::shell {

inline constexpr std::string_view kRequestQuitEvent = "orvane://request-quit";
inline constexpr std::string_view kQuitCancelledEvent = "orvane://quit-cancelled";
inline constexpr std::string_view kQuitStateUnavailableText = "Quit state is unavailable";

struct QuitIdle {};
struct QuitApproved {};
struct PendingQuit {
    std::string request_id;          // random version-4 UUID, hyphenated lower case
    std::set<std::string> asked;     // windows open when the request began
    std::set<std::string> remaining; // asked windows that have not confirmed yet
    std::int32_t code = 0;           // exit code once approved
};
using QuitState = std::variant<QuitIdle, PendingQuit, QuitApproved>;

// Managed state: the one quit state of the process. Shared by the run-event handler, the
// commands and the watchdog threads.
class QuitGate {
public:
    // watchdog: how long a request may stay unanswered before it is cancelled.
    explicit QuitGate(std::chrono::milliseconds watchdog = std::chrono::seconds(60))
        : watchdog_(watchdog) {}

    std::chrono::milliseconds watchdog() const { return watchdog_; }

    // Lock order: the innermost lock. Nothing else is locked and nothing outside the gate is
    // called while it is held (the window layer's own lock included).
    PoisonMutex mutex;
    QuitState state; // guarded by mutex

private:
    const std::chrono::milliseconds watchdog_;
};

// What the run-event handler does beyond the gate, on the main thread. Empty ones are skipped.
struct QuitHooks {
    std::function<void()> stop_desk_host; // its failure is ignored
    std::function<void()> kill_webkit_children;
};

// An exit request (code absent when the request carried none). True when the exit must be held
// back. The framework never holds an exit that carries its restart code, whatever this answers.
bool on_exit_requested(const std::shared_ptr<AppHandle>& app, const std::shared_ptr<QuitGate>& gate,
                       std::optional<std::int32_t> code);

// The event loop is ending.
void on_exit(const QuitHooks& hooks);

// A window was destroyed; label is its label.
void on_window_destroyed(AppHandle& app, QuitGate& gate, std::string_view label,
                         const QuitHooks& hooks);

// Ends the pending request of this id and tells every asked window. False when no request of
// this id is pending (or the gate is poisoned).
bool cancel_quit_request(AppHandle& app, QuitGate& gate, std::string_view request_id);

// The bodies of desktop_confirm_quit and desktop_cancel_quit for the window labelled label.
Result<bool> desktop_confirm_quit(AppHandle& app, QuitGate& gate, std::string_view label,
                                  std::string_view request_id);
Result<bool> desktop_cancel_quit(AppHandle& app, QuitGate& gate, std::string_view label,
                                 std::string_view request_id);

} // namespace vexil::shell
