// The desk host's shared state: the managed `DesktopHost` with its slot for the one running host
// and its counter of proxied requests in flight, the origin rule, the status record and the steps
// that every user of the slot shares (the liveness query and clearing a host that has exited).
//
// Threads: thread-safe. The slot is touched only under its mutex; the counter only with atomic
// read-modify-write operations and never under the mutex. Signals go only to a host that the
// caller has just taken out of the slot (or that a failed start never put into it).
#pragma once

#include "base/async_mutex.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vexil::deskhost {

inline constexpr std::string_view kStateUnavailableText = "Desktop host state is unavailable";
inline constexpr std::string_view kReleaseOrigin = "http://127.0.0.1:17824";
inline constexpr std::string_view kBetaOrigin = "http://127.0.0.1:17825";

// A desk host started by this process and believed to run. Its process id is also the id of
// the process group it leads. Dropping it without a stop closes stdin (the host's request to
// exit), sends no signal and does not wait for the process.
struct RunningDeskHost {
    std::string token;       // 43 characters from the ready line; empty for a failed start
    std::string_view origin; // kReleaseOrigin or kBetaOrigin
    pid_t pid = 0;
    UniqueFd stdin_pipe; // the write end of the host's standard input
};

// The slot and its lock. The mutex breaks for good when a holder fails while holding it. A start
// or a stop holds it for as long as the host takes (up to half a minute): a task waits for it
// without holding a thread, and the blocking jobs of the host's life and the exit path wait on
// their own thread.
struct DeskHostSlot {
    AsyncMutex mutex;
    std::optional<RunningDeskHost> host; // guarded by mutex
};

// Managed state. Copies share the slot and the counter, so a copy handed to a blocking job or a
// thread sees the same state as the managed object.
struct DesktopHost {
    std::shared_ptr<DeskHostSlot> slot = std::make_shared<DeskHostSlot>();
    std::shared_ptr<std::atomic<std::size_t>> in_flight =
        std::make_shared<std::atomic<std::size_t>>(0);
};

struct DeskHostStatus {
    bool running = false;
    std::optional<std::string> origin; // present exactly when running
};

// {"running":true,"origin":"http://127.0.0.1:17824"} or {"running":false}.
Json desk_host_status_json(const DeskHostStatus& status);

// The origin of this build: kBetaOrigin for "app.thevexil.beta", kReleaseOrigin otherwise.
std::string_view desk_host_origin(std::string_view identifier);
// The port of one of the two origins.
std::uint16_t origin_port(std::string_view origin);

// A held slot lock. Owns the guard, so the slot stays locked as long as this lives.
class SlotLock {
public:
    // Waits on the calling thread for the lock.
    explicit SlotLock(DeskHostSlot& slot) : slot_(&slot), guard_(slot.mutex.lock_blocking()) {}
    SlotLock(DeskHostSlot& slot, AsyncMutex::Guard held) : slot_(&slot), guard_(std::move(held)) {}
    std::optional<RunningDeskHost>& host() { return slot_->host; }

private:
    DeskHostSlot* slot_;
    AsyncMutex::Guard guard_;
};

// Locks the slot, waiting on the calling thread as long as it takes (never a worker's); a broken
// lock is released at once and answers kStateUnavailableText.
Result<SlotLock> desk_host_state_lock(const DesktopHost& host);
// The same without waiting: none while another holder (a start, a stop) has the lock.
std::optional<Result<SlotLock>> desk_host_state_try_lock(const DesktopHost& host);
// The same for a task, which holds no thread while it waits.
Task<Result<SlotLock>> desk_host_state_lock_async(DesktopHost host);

// Whether the process has not exited: a non-blocking wait that collects an exit status. A
// failed query answers false (the host counts as exited).
bool host_still_runs(pid_t pid);

// Sends sig to the process group that pid leads, when pid fits a signed 32-bit number.
void signal_host_group(pid_t pid, int sig);

// Clearing an exited host: takes it out of the slot, sends SIGTERM to its group (whatever it
// left behind) and drops it without waiting. The slot must be locked by lock.
void clear_exited_host(SlotLock& lock);

// The body of desktop_host_status after the gate, under the lock taken for it: running with the
// stored origin, or not running (clearing a host that has exited).
Result<DeskHostStatus> desk_host_status(Result<SlotLock> lock);

} // namespace vexil::deskhost
