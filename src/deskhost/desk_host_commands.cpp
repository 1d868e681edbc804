#include "deskhost/desk_host_commands.hpp"

#include "base/blocking_answer.hpp"
#include "deskhost/desk_host_process.hpp"
#include "deskhost/desk_host_state.hpp"
#include "deskhost/host_proxy.hpp"
#include "shell/hosting_edition.hpp"

namespace vexil::deskhost {

namespace {

Status gate(const AppHandle& app) {
    return shell::check_hosting_edition(app.paths().identifier());
}

// The managed host, looked up before anything else as the framework does.
DesktopHost host_of(Invocation& inv) {
    return *inv.state<DesktopHost>("host");
}

Reply status(Invocation& inv) {
    const DesktopHost host = host_of(inv);
    if (Status s = gate(inv.app()); !s) return reject(s.error());
    auto status = desk_host_status(host);
    if (!status) return reject(status.error());
    return desk_host_status_json(*status);
}

// A blocking job of the host's life, behind the gate, answered as every one-job command is. Not
// a coroutine itself: the job's file-local type goes no further than the std::function.
Task<Reply> run_gated(AppHandle& app, std::function<Reply()> job) {
    auto gated = [identifier = app.paths().identifier(), job = std::move(job)]() -> Reply {
        if (Status s = shell::check_hosting_edition(identifier); !s) return reject(s.error());
        return job();
    };
    return blocking_answer(app.runtime(), std::move(gated));
}

Task<Reply> start(Invocation& inv, const DeskHostBuild& build) {
    auto job = [&build, paths = inv.app().paths(), host = host_of(inv)]() -> Reply {
        auto status = start_desk_host(build, paths, host);
        if (!status) return reject(status.error());
        return desk_host_status_json(*status);
    };
    return run_gated(inv.app(), std::move(job));
}

Task<Reply> stop(Invocation& inv, const DeskHostBuild& build) {
    auto job = [grace = build.times.stop_grace, host = host_of(inv)]() -> Reply {
        return to_reply(stop_desktop_host(host, grace));
    };
    return run_gated(inv.app(), std::move(job));
}

// The request's exchange is a task of the workers that holds no thread while the host answers.
Task<Reply> request(Invocation& inv) {
    DesktopHost host = host_of(inv);
    auto request = inv.record<DesktopRequest>("request", read_desktop_request);
    return desktop_host_request(inv.app().runtime(), std::move(host),
                                desk_host_origin(inv.app().paths().identifier()), gate(inv.app()),
                                std::move(*request));
}

} // namespace

void register_desk_host_commands(CommandTable& table, const DeskHostBuild& build) {
    table.add_sync("desktop_host_status", status);
    table.add_task("desktop_host_start", [&build](Invocation& inv) { return start(inv, build); });
    table.add_task("desktop_host_stop", [&build](Invocation& inv) { return stop(inv, build); });
    table.add_task("desktop_host_request", request);
}

} // namespace vexil::deskhost
