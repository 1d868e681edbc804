/*
 * Routes the framework's run events to the quit gate's functions. The gate is looked up in the
 * application's state for each event; without it destroyed windows are ignored, while the final
 * exit still runs the hooks.
 */
#include "shell/run_events.hpp"

#include "shell/proc_walk.hpp"

namespace vexil::shell {

RunEventHandler make_run_event_handler(std::weak_ptr<AppHandle> weak, QuitHooks hooks) {
    return [weak = std::move(weak), hooks = std::move(hooks)](AppHandle& app, RunEvent& event) {
        const auto gate = app.state().find<QuitGate>();
        switch (event.kind) {
        case RunEvent::Kind::exit_requested: {
            // on_exit_requested needs shared ownership, from which the watchdog's weak reference
            // is made.
            const auto shared = weak.lock();
            if (gate && shared && on_exit_requested(shared, gate, event.code)) event.prevent_exit();
            break;
        }
        case RunEvent::Kind::exit: on_exit(hooks); break;
        case RunEvent::Kind::window_destroyed:
            if (gate) on_window_destroyed(app, *gate, event.label, hooks);
            break;
        }
    };
}

QuitHooks program_quit_hooks(std::function<void()> stop_desk_host) {
    return QuitHooks{std::move(stop_desk_host), [] { kill_webkit_children(); }};
}

} // namespace vexil::shell
