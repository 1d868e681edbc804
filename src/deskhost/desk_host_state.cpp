/*
 * Gives three ways to lock the slot (blocking, trying, awaiting) and the steps taken under that
 * lock. Each way ends in unless_broken, so a caller gets either a held lock or an error. A status
 * query then asks the system about the stored process and empties the slot if it has exited.
 */
#include "deskhost/desk_host_state.hpp"

#include <csignal>
#include <limits>
#include <sys/wait.h>

namespace vexil::deskhost {

Json desk_host_status_json(const DeskHostStatus& status) {
    Json out = Json::object();
    out["running"] = status.running;
    if (status.origin) out["origin"] = *status.origin;
    return out;
}

std::string_view desk_host_origin(std::string_view identifier) {
    return identifier == "app.thevexil.beta" ? kBetaOrigin : kReleaseOrigin;
}

std::uint16_t origin_port(std::string_view origin) {
    return origin == kBetaOrigin ? 17825 : 17824;
}

namespace {

// The mutex is tested once it is held, because it may break while the caller waits. On failure the
// by-value lock is destroyed here, which releases it.
Result<SlotLock> unless_broken(SlotLock lock, const DeskHostSlot& slot) {
    if (slot.mutex.poisoned()) return error(std::string(kStateUnavailableText));
    return lock;
}

} // namespace

Result<SlotLock> desk_host_state_lock(const DesktopHost& host) {
    return unless_broken(SlotLock(*host.slot), *host.slot);
}

std::optional<Result<SlotLock>> desk_host_state_try_lock(const DesktopHost& host) {
    auto guard = host.slot->mutex.try_lock();
    if (!guard) return std::nullopt;
    return unless_broken(SlotLock(*host.slot, std::move(*guard)), *host.slot);
}

Task<Result<SlotLock>> desk_host_state_lock_async(DesktopHost host) {
    AsyncMutex::Guard guard = co_await host.slot->mutex.lock();
    co_return unless_broken(SlotLock(*host.slot, std::move(guard)), *host.slot);
}

bool host_still_runs(pid_t pid) {
    int status = 0;
    // Zero means a child with no exit to report; its pid means it was just collected, and -1 is a
    // failure.
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

void signal_host_group(pid_t pid, int sig) {
    // A pid of 0 must not pass: kill would signal this process's own group.
    if (pid > 0 && pid <= std::numeric_limits<std::int32_t>::max()) ::kill(-pid, sig);
}

void clear_exited_host(SlotLock& lock) {
    std::optional<RunningDeskHost> gone = std::move(lock.host());
    // A moved-from optional still holds a value, so only the reset empties the slot.
    lock.host().reset();
    if (gone) signal_host_group(gone->pid, SIGTERM);
}

Result<DeskHostStatus> desk_host_status(Result<SlotLock> lock) {
    if (!lock) return fail(lock);
    auto& slot = lock->host();
    if (slot && host_still_runs(slot->pid)) return DeskHostStatus{true, std::string(slot->origin)};
    if (slot) clear_exited_host(*lock);
    return DeskHostStatus{};
}

} // namespace vexil::deskhost
