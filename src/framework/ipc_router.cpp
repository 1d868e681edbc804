#include "framework/ipc_router.hpp"

#include "base/invocation.hpp"

namespace vexil {

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::string plugin_command_name(std::string_view plugin, std::string_view command) {
    return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

void IpcRouter::route(CommandCall call, const CallSource& source) const {
    // A page of another origin reaches no command at all, whatever the access check would say.
    if (!source.local) return call.respond(Error{not_allowed_text(call.name)});
    if (access_check_) {
        Status allowed = access_check_(call.name, source);
        if (!allowed) return call.respond(fail(allowed));
    }
    const std::string name = call.name;
    // The table and the handler release a call they do not know without answering it, so the
    // responder is kept aside for the rejection.
    Responder respond = call.respond;
    if (name.starts_with("plugin:")) {
        if (plugin_commands_.dispatch(std::move(call))) return;
    } else if (handler_ && handler_(std::move(call))) {
        return;
    }
    respond(Error{command_not_found_text(name)});
}

} // namespace vexil
