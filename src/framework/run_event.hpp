// The run events that the application delivers to its run-event handler on the main thread:
// exit requests (which the handler may hold back), the end of the event loop, and destroyed
// windows. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/app_handle.hpp"

namespace vexil {

struct RunEvent {
    enum class Kind {
        // An exit was asked for (code set) or the last window closed (no code).
        exit_requested,
        // The event loop is ending; code is the process's exit code.
        exit,
        // The window `label` was destroyed.
        window_destroyed,
    };

    Kind kind = Kind::exit_requested;
    std::optional<int> code;
    std::string label;

    // For exit_requested: keep the application running. A restart request cannot be held back.
    void prevent_exit() { held_ = true; }
    // Whether the exit asked for by this event goes ahead after the handler ran.
    bool exit_goes_ahead() const { return !held_ || code == kRestartExitCode; }

private:
    bool held_ = false;
};

using RunEventHandler = std::function<void(AppHandle& app, RunEvent& event)>;

} // namespace vexil
