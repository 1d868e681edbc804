#include "deskhost/desk_host_commands.hpp"

#include "deskhost/desk_host_process.hpp"
#include "deskhost/desk_host_state.hpp"
#include "deskhost/host_proxy.hpp"
#include "shell/hosting_edition.hpp"

#include <memory>

namespace vexil::deskhost {

namespace {

Status gate(const AppHandle& app) {
    return shell::check_hosting_edition(app.paths().identifier());
}

// The managed host, looked up before anything else as the framework does.
DesktopHost host_of(Invocation& inv) {
    return *inv.state<DesktopHost>("host");
}

Reply status_reply(Result<SlotLock> lock) {
    auto status = desk_host_status(std::move(lock));
    if (!status) return fail(status);
    return desk_host_status_json(*status);
}

// The status once a start or a stop under way has let go of the slot; the task holds no thread
// meanwhile.
Task<Reply> status_when_free(DesktopHost host) {
    co_return status_reply(co_await desk_host_state_lock_async(std::move(host)));
}

// Answered on the delivering thread when the slot is free; else from a task that waits for it.
Next status(Invocation& inv) {
    DesktopHost host = host_of(inv);
    if (Status s = gate(inv.app()); !s) return fail(s);
    std::optional<Result<SlotLock>> lock = desk_host_state_try_lock(host);
    if (!lock) return status_when_free(std::move(host));
    return status_reply(std::move(*lock));
}

// A blocking job of the host's life behind the gate; a job that ends abnormally answers as a
// failed job of the runtime does.
Work gated(const AppHandle& app, std::function<Reply()> job) {
    return as_blocking_job(
        [identifier = app.paths().identifier(), job = std::move(job)]() -> Reply {
            if (Status s = shell::check_hosting_edition(identifier); !s) return fail(s);
            return job();
        });
}

Next start(Invocation& inv, const DeskHostBuild& build) {
    return gated(inv.app(), [&build, paths = inv.app().paths(), host = host_of(inv)]() -> Reply {
        auto status = start_desk_host(build, paths, host);
        if (!status) return fail(status);
        return desk_host_status_json(*status);
    });
}

Next stop(Invocation& inv, const DeskHostBuild& build) {
    return gated(inv.app(), [grace = build.times.stop_grace, host = host_of(inv)]() -> Reply {
        return to_reply(stop_desktop_host(host, grace));
    });
}

// The request's exchange is a task of the workers that holds no thread while the host answers.
Next request(Invocation& inv) {
    DesktopHost host = host_of(inv);
    auto request = inv.record<DesktopRequest>("request", read_desktop_request);
    return desktop_host_request(std::move(host), desk_host_origin(inv.app().paths().identifier()),
                                gate(inv.app()), std::move(*request));
}

} // namespace

void register_desk_host_commands(CommandTable& table, const DeskHostBuild& build) {
    table.add("desktop_host_status", Runs::here, status);
    // A start waits up to half a minute for the host's readiness: the host's life runs on a lane
    // of its own, so that it never holds more than one thread of the blocking pool.
    auto life = std::make_shared<SerialLane>();
    table.add("desktop_host_start", life, [&build](Invocation& inv) { return start(inv, build); });
    table.add("desktop_host_stop", life, [&build](Invocation& inv) { return stop(inv, build); });
    table.add("desktop_host_request", Runs::worker, request);
}

} // namespace vexil::deskhost
