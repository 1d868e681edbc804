/*
 * Registers the event commands in the plugin command table. listen and unlisten change the shared
 * EventListeners under the calling window's label, while emit and emit_to pass the event to the
 * application handle. The first two handlers keep a reference to the listeners, so that object
 * must outlive the table.
 */
#include "framework/event_commands.hpp"

#include "framework/ipc_router.hpp"

namespace vexil {

namespace {

// A missing "payload" member, or a body that is not a JSON object, becomes null, so an event can
// be emitted without a payload.
Json payload_of(const Invocation& inv) {
    const auto* args = std::get_if<Json>(&inv.call().payload);
    if (args == nullptr || !args->is_object()) return nullptr;
    auto it = args->find("payload");
    return it == args->end() ? Json(nullptr) : *it;
}

// The window whose page listens; a call that came from no window has none.
const std::string& listening_window(const Invocation& inv) {
    if (inv.window_label().empty()) throw CommandError("only a window's page can listen to events");
    return inv.window_label();
}

} // namespace

void add_event_commands(CommandTable& plugin_commands, EventListeners& listeners) {
    plugin_commands.add(plugin_command_name("event", "listen"), Runs::here,
                        [&listeners](Invocation& inv) -> Reply {
                            const std::string event = inv.string("event");
                            return Json(listeners.listen(listening_window(inv), event));
                        });
    plugin_commands.add(plugin_command_name("event", "unlisten"), Runs::here,
                        [&listeners](Invocation& inv) -> Reply {
                            const std::uint64_t id = inv.u64("eventId");
                            // The id is looked up under the caller's own label only, so a window
                            // cannot remove another window's listener.
                            listeners.unlisten(listening_window(inv), id);
                            return Json(nullptr);
                        });
    plugin_commands.add(plugin_command_name("event", "emit"), Runs::here,
                        [](Invocation& inv) -> Reply {
                            const std::string event = inv.string("event");
                            inv.app().emit_all(event, payload_of(inv));
                            return Json(nullptr);
                        });
    plugin_commands.add(plugin_command_name("event", "emit_to"), Runs::here,
                        [](Invocation& inv) -> Reply {
                            const std::string target = inv.string("target");
                            const std::string event = inv.string("event");
                            // Unlike emit, emit_to gives a result, which becomes the reply.
                            return to_reply(inv.app().emit_to(target, event, payload_of(inv)));
                        });
}

} // namespace vexil
