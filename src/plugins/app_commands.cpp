/*
 * Fills the command table with small handlers that run where they are called. The application's
 * details and the listener registry are not globals: the handlers' closures share them through
 * shared pointers, which keep them alive as long as the table holds the handlers. A page registers
 * a listener, gets a number back and needs both that number and the same event name to remove it.
 */
#include "plugins/app_commands.hpp"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "framework/ipc_router.hpp"
#include "plugins/resource_table.hpp"

namespace vexil::plugins {

namespace {

// The channels pages registered for application events. No application event exists on this
// platform, so nothing is ever sent on them; they are kept until removed.
struct Listeners {
    std::mutex mutex;
    // The counter only grows, so the number of a removed listener is not handed out again and a
    // stale number cannot hit a newer listener.
    std::uint64_t next = 1; // guarded by mutex
    // Guarded by mutex.
    std::map<std::uint64_t, std::pair<std::string, std::shared_ptr<Channel>>> by_id;
};

} // namespace

void add_app_commands(CommandTable& t, AppInfo info) {
    // One constant copy serves three handlers; since nothing writes to it, it needs no lock.
    auto shared = std::make_shared<const AppInfo>(std::move(info));
    t.add(plugin_command_name("app", "name"), Runs::here,
          [shared](Invocation&) -> Reply { return Json(shared->name); });
    t.add(plugin_command_name("app", "version"), Runs::here,
          [shared](Invocation&) -> Reply { return Json(shared->version); });
    t.add(plugin_command_name("app", "identifier"), Runs::here,
          [shared](Invocation&) -> Reply { return Json(shared->identifier); });
    t.add(plugin_command_name("app", "framework_version"), Runs::here,
          [](Invocation&) -> Reply { return Json(kFrameworkVersion); });
    t.add(plugin_command_name("app", "supports_multiple_windows"), Runs::here,
          [](Invocation&) -> Reply { return Json(true); });
    // An AppImage says so through its environment; any other packaging is not known at run time.
    t.add(plugin_command_name("app", "bundle_type"), Runs::here, [](Invocation&) -> Reply {
        const char* appimage = std::getenv("APPIMAGE");
        // An empty variable counts as unset, and the answer is then JSON null rather than an
        // error.
        return appimage != nullptr && *appimage != '\0' ? Json("appimage") : Json(nullptr);
    });

    // Both listener handlers must capture this same object, or removal would search a different
    // map from the one registration filled.
    auto listeners = std::make_shared<Listeners>();
    t.add(plugin_command_name("app", "register_listener"), Runs::here,
          [listeners](Invocation& inv) -> Reply {
              const std::string event = inv.string("event");
              // The channel belongs to the calling window. It is looked up before the lock is
              // taken, and a failure returns before a number is used up.
              auto channel = inv.app().channel(inv.window_label(), inv.string("handler"));
              if (!channel) return fail(channel);
              std::lock_guard lock(listeners->mutex);
              const std::uint64_t id = listeners->next++;
              listeners->by_id.emplace(id, std::make_pair(event, std::move(*channel)));
              return Json(id);
          });
    t.add(plugin_command_name("app", "remove_listener"), Runs::here,
          [listeners](Invocation& inv) -> Reply {
              const std::string event = inv.string("event");
              const std::uint64_t id = inv.u64("id");
              std::lock_guard lock(listeners->mutex);
              auto it = listeners->by_id.find(id);
              // If number 3 was registered for "a", removing 3 with event "b" reports it as not
              // found and leaves the listener in place.
              if (it == listeners->by_id.end() || it->second.first != event)
                  return error("listener " + std::to_string(id) + " of event " + event +
                               " not found");
              listeners->by_id.erase(it);
              return Json(nullptr);
          });
}

// The page names the resource by its "rid" number, which is looked up in the calling application's
// own resource table; the outcome of the close becomes the reply.
void add_resources_commands(CommandTable& t) {
    t.add(plugin_command_name("resources", "close"), Runs::here, [](Invocation& inv) -> Reply {
        return to_reply(resource_table(inv.app()).close(inv.u32("rid")));
    });
}

} // namespace vexil::plugins
