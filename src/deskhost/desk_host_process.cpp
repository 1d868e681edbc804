/*
 * Takes the host from a folder on disk to a running process recorded in the shared slot, and back
 * to an empty slot. A start finds the folder, spawns the process, exchanges "start" for a ready
 * line and fills the slot only when all of that succeeded. Start and stop hold the slot's lock
 * throughout, so they never overlap, while a detached watcher takes it briefly at each check. The
 * process id ties a watcher to its own host.
 */
#include "deskhost/desk_host_process.hpp"

#include "base/file_ops.hpp"
#include "base/sys_error.hpp"
#include "deskhost/desk_host_child.hpp"
#include "deskhost/desk_host_ready.hpp"
#include "deskhost/host_addon_record.hpp"

#include <cerrno>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vexil::deskhost {

namespace {

bool is_host_folder(const fs::path& dir) {
    return regular_file_at(dir / "node") && regular_file_at(dir / "scripts" / "desktop-host.mjs") &&
           regular_file_at(dir / "web" / "index.html");
}

// The liveness thread of the host `pid`: ends at the first check that finds its host gone (and
// clears it) or replaced by a newer one, which has a watcher of its own.
void desk_host_watcher(DesktopHost host, pid_t pid, std::chrono::milliseconds every) {
    // The sleep comes before the lock, so the slot stays free between checks. The lock then covers
    // both the comparison and the clearing, so no newer host can be cleared by mistake.
    for (;;) {
        std::this_thread::sleep_for(every);
        auto lock = desk_host_state_lock(host);
        if (!lock) return;
        auto& slot = lock->host();
        if (!slot || slot->pid != pid) return;
        if (host_still_runs(pid)) continue;
        clear_exited_host(*lock);
        return;
    }
}

// Nothing joins these threads, so a body has to own or share all it uses. Throws std::system_error
// when no thread can be started.
template <class F> void start_thread(F body) {
    std::thread(std::move(body)).detach();
}

// Waits for the ready line and checks it. The channel's receiving end goes when this returns.
Result<std::string> await_readiness(std::future<ReadyMessage> ready, std::uint16_t port,
                                    std::chrono::milliseconds limit) {
    if (ready.wait_for(limit) != std::future_status::ready)
        return error(std::string(kNotInTimeText));
    ReadyMessage message = error("");
    try {
        message = ready.get();
    } catch (const std::future_error&) {
        // The reader ended without a message: the channel closed.
        return error(std::string(kNotInTimeText));
    }
    if (!message) return error("Desktop host readiness failed: " + message.error());
    return parse_ready_line(*message, port);
}

// Steps after the process started: the pipe threads, "start", the ready line, the watcher. On
// failure the caller stops the host.
Result<std::string> hand_over(HostChild& child, std::uint16_t port, const DeskHostTimes& times) {
    // The promise moves into the stdout thread, so its destruction there without a value is what
    // wakes the waiting future early.
    std::promise<ReadyMessage> channel;
    std::future<ReadyMessage> ready = channel.get_future();
    try {
        start_thread(
            [pipe = std::move(child.stderr_pipe)]() mutable { drain_pipe(std::move(pipe)); });
        start_thread([pipe = std::move(child.stdout_pipe), channel = std::move(channel)]() mutable {
            read_first_line(std::move(pipe), std::move(channel));
        });
    } catch (const std::system_error& e) {
        return error("Cannot start desktop host: " + sys_error_text(e.code().value()));
    }
    // The pipe stays open after this line, because closing it would tell the host to exit.
    if (write_all(child.stdin_pipe.get(), "start\n") != 0)
        return error("Cannot authorize desktop host startup: " + last_sys_error_text());
    return await_readiness(std::move(ready), port, times.ready);
}

} // namespace

fs::path packaged_host_dir(const fs::path& resources) {
    const fs::path parent = resources.parent_path();
    const fs::path grandparent = parent.parent_path();
    // For example, /usr/lib/app has the grandparent /usr and maps below /usr/share, while /opt/app
    // maps to /opt/app/desktop-host. The first two comparisons stop at the root, whose parent is
    // itself.
    if (parent != resources && grandparent != parent && grandparent.filename() == "usr")
        return grandparent / "share/orvane/desktop-host";
    return resources / "desktop-host";
}

Result<fs::path> resolve_desk_host_dir(const DeskHostBuild& build, const PathResolver& paths) {
    auto resources = build.resource_dir();
    if (!resources) return resources;
    std::vector<fs::path> candidates;
    // A build with a pinned record doesn't consider the packaged folder, leaving the verified
    // add-on as its only candidate.
    if (!read_pinned_host(build)) candidates.push_back(packaged_host_dir(*resources));
    if (auto addon = verified_host_dir(build, paths)) candidates.push_back(std::move(*addon));
    for (const fs::path& dir : candidates)
        if (is_host_folder(dir)) return dir;
    return error(std::string(kHostMissingText));
}

Result<DeskHostStatus> start_desk_host(const DeskHostBuild& build, const PathResolver& paths,
                                       DesktopHost host) {
    const std::string_view origin = desk_host_origin(paths.identifier());
    const std::uint16_t port = origin_port(origin);
    // Held until return, including the wait for readiness, so a second start waits here and then
    // finds the first one's host.
    auto lock = desk_host_state_lock(host);
    if (!lock) return fail(lock);
    if (auto& slot = lock->host()) {
        // A live host makes the start succeed without spawning another; a dead one is cleared and
        // replaced below.
        if (host_still_runs(slot->pid)) return DeskHostStatus{true, std::string(slot->origin)};
        clear_exited_host(*lock);
    }

    auto dir = resolve_desk_host_dir(build, paths);
    if (!dir) return fail(dir);
    auto app_data = paths.app_data_dir();
    if (!app_data) return fail(app_data);
    const fs::path data = *app_data / "desktop-host";
    std::error_code ec;
    fs::create_directories(data, ec);
    if (ec) return error("Cannot create desktop host data: " + sys_error_text(ec.value()));

    const HostLaunch launch{*dir / "node",
                            {(*dir / "scripts" / "desktop-host.mjs").string(), "--data-dir",
                             data.string(), "--dir", (*dir / "web").string(), "--port",
                             std::to_string(port), "--wait-for-parent"},
                            *dir};
    auto child = spawn_host_child(launch);
    if (!child) return error("Cannot start desktop host: " + child.error());

    auto token = hand_over(*child, port, build.times);
    if (token) {
        // The watcher may start before the slot is filled: its first check needs the lock held
        // here, so it can't mistake the empty slot for a stopped host.
        try {
            start_thread([host, pid = child->pid, every = build.times.watch] {
                desk_host_watcher(host, pid, every);
            });
        } catch (const std::system_error& e) {
            // Turns a ready host without a watcher into a failed start, which the branch below
            // stops.
            token = error("Cannot start desktop host: " + sys_error_text(e.code().value()));
        }
    }
    if (!token) {
        // The slot was never filled, so the child is stopped directly; with the default times, a
        // silent host can hold the caller for 30 s plus 5 s of grace.
        stop_desk_host_child(RunningDeskHost{"", origin, child->pid, std::move(child->stdin_pipe)},
                             build.times.stop_grace);
        return fail(token);
    }
    lock->host() =
        RunningDeskHost{std::move(*token), origin, child->pid, std::move(child->stdin_pipe)};
    return DeskHostStatus{true, std::string(origin)};
}

Status stop_desktop_host(const DesktopHost& host, std::chrono::milliseconds grace) {
    auto lock = desk_host_state_lock(host);
    if (!lock) return fail(lock);
    // Moving out of an optional leaves it engaged, so the reset is what empties the slot. With no
    // host the stop simply succeeds.
    if (std::optional<RunningDeskHost> running = std::move(lock->host())) {
        lock->host().reset();
        stop_desk_host_child(std::move(*running), grace);
    }
    return {};
}

} // namespace vexil::deskhost
