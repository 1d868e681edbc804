// Where every call from a page goes: the refusal of pages that are not the application's own
// content, the access check, the framework's plugin commands ("plugin:NAME|cmd") and the
// application's command handler. Knows nothing of transports or GTK. Set up before the
// application runs; route() is thread-safe after that.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/command_call.hpp"
#include "base/command_table.hpp"

namespace vexil {

// Where a call came from.
struct CallSource {
    // The label of the invoking window and of its web view (the same in this framework).
    std::string window_label;
    std::string webview_label;
    // The address of the calling page.
    std::string page_url;
    // Whether the page is the application's own content (its origin is the application origin).
    bool local = false;
};

// Runs before every command; an error refuses the call with its text.
using AccessCheck = std::function<Status(std::string_view command, const CallSource& source)>;

// The application's commands: false when the name is not one of them (the call was released).
using CommandHandler = std::function<bool(CommandCall call)>;

// "Command {name} not allowed by ACL"
std::string not_allowed_text(std::string_view command);

// The plugin command name "plugin:" + plugin + "|" + command.
std::string plugin_command_name(std::string_view plugin, std::string_view command);

class IpcRouter {
public:
    void set_access_check(AccessCheck check) { access_check_ = std::move(check); }
    void set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }
    // The framework's own commands, by their full "plugin:NAME|cmd" names.
    CommandTable& plugin_commands() { return plugin_commands_; }
    const CommandTable& plugin_commands() const { return plugin_commands_; }

    // Answers the call, now or later, on any thread: refused when the page is not local or the
    // access check refuses; "Command {} not found" when no table knows the name.
    void route(CommandCall call, const CallSource& source) const;

private:
    AccessCheck access_check_;
    CommandHandler handler_;
    CommandTable plugin_commands_;
};

} // namespace vexil
