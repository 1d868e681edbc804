/*
 * Runs the quit protocol as a state machine. An exit request that finds open windows turns
 * QuitIdle into PendingQuit, the last confirmation turns that into QuitApproved, and a
 * cancellation leads back to QuitIdle. Window loss, the cancel command, a failed send and the
 * watchdog all end a request through cancel_quit_request. Decisions are made under the gate's
 * mutex and acted on after its release, with the request id making sure that a late action cannot
 * touch a newer request.
 */
#include "shell/quit_gate.hpp"

#include "base/random.hpp"
#include "shell/extra_windows.hpp"
#include "shell/hosting_edition.hpp"

#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

namespace vexil::shell {

namespace {

Json quit_payload(std::string_view request_id) {
    return Json{{"requestId", request_id}};
}

// One plain thread per request. It holds the gate but only a weak reference to the application,
// so a watchdog that outlives its application does nothing.
void start_watchdog(const std::shared_ptr<AppHandle>& app, const std::shared_ptr<QuitGate>& gate,
                    std::string request_id) {
    try {
        // The thread is not stopped when its request ends early. It wakes after the full wait, and
        // cancel_quit_request then finds no pending request with this id and does nothing.
        std::thread([weak = std::weak_ptr<AppHandle>(app), gate, id = std::move(request_id)] {
            std::this_thread::sleep_for(gate->watchdog());
            if (auto app = weak.lock()) cancel_quit_request(*app, *gate, id);
        }).detach();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quit watchdog: %s\n", e.what());
    }
}

std::vector<std::string> others_than(std::vector<std::string> labels, std::string_view label) {
    std::erase(labels, label);
    return labels;
}

} // namespace

bool on_exit_requested(const std::shared_ptr<AppHandle>& app, const std::shared_ptr<QuitGate>& gate,
                       std::optional<std::int32_t> code) {
    // When the edition check fails, the exit passes without any window being asked.
    if (!check_hosting_edition(app->paths().identifier())) return false;

    enum class Step { pass, hold, exit_now, ask };
    PendingQuit request;
    // Read before the gate is locked: the window layer takes a lock of its own.
    const std::vector<std::string> labels = app->window_labels();
    const Step step = [&] {
        auto lock = gate->mutex.lock();
        if (lock.poisoned()) return Step::hold;
        // Approval is used up by the one exit it was given for, so a later exit request starts
        // from QuitIdle and asks the windows again.
        if (std::holds_alternative<QuitApproved>(gate->state)) {
            // The exit request that the protocol itself issued.
            gate->state = QuitIdle{};
            return Step::pass;
        }
        if (std::holds_alternative<PendingQuit>(gate->state)) return Step::hold;
        // With no window to ask, this request is held and a new exit is issued, which passes
        // through the QuitApproved branch above.
        if (labels.empty()) {
            gate->state = QuitApproved{};
            return Step::exit_now;
        }
        request.request_id = new_uuid_v4();
        request.asked = {labels.begin(), labels.end()};
        request.remaining = request.asked;
        request.code = code.value_or(0);
        gate->state = request;
        return Step::ask;
    }();

    switch (step) {
    case Step::pass: return false;
    case Step::hold: return true;
    case Step::exit_now: app->exit(code.value_or(0)); return true;
    case Step::ask: break;
    }
    const Json payload = quit_payload(request.request_id);
    for (const std::string& label : request.asked) {
        // A window that cannot be reached would never confirm, so the whole request is cancelled
        // at once. Windows already asked are told too, and the exit stays held back.
        if (!app->emit_to(label, kRequestQuitEvent, payload)) {
            cancel_quit_request(*app, *gate, request.request_id);
            return true;
        }
    }
    start_watchdog(app, gate, request.request_id);
    return true;
}

void on_exit(const QuitHooks& hooks) {
    // May run after on_window_destroyed has already called the same hook for the last window, so
    // the hook must bear a second call.
    if (hooks.stop_desk_host) hooks.stop_desk_host();
    if (hooks.kill_webkit_children) hooks.kill_webkit_children();
}

void on_window_destroyed(AppHandle& app, QuitGate& gate, std::string_view label,
                         const QuitHooks& hooks) {
    std::optional<std::string> cancel;
    {
        auto lock = gate.mutex.lock();
        const auto* pending = std::get_if<PendingQuit>(&gate.state);
        // Only the id is copied here, because cancel_quit_request locks the same mutex itself. A
        // window opened after the request began is not in asked, and its loss cancels nothing.
        if (!lock.poisoned() && pending && pending->asked.contains(std::string(label)))
            cancel = pending->request_id;
    }
    if (cancel) cancel_quit_request(app, gate, *cancel);
    // The window layer may still list the window while its destruction is reported.
    if (others_than(app.window_labels(), label).empty() && hooks.stop_desk_host)
        hooks.stop_desk_host();
}

bool cancel_quit_request(AppHandle& app, QuitGate& gate, std::string_view request_id) {
    std::set<std::string> asked;
    {
        auto lock = gate.mutex.lock();
        auto* pending = std::get_if<PendingQuit>(&gate.state);
        // The id check and the change to QuitIdle happen under one lock, so when two cancellations
        // meet, only the first sends the events and returns true.
        if (lock.poisoned() || pending == nullptr || pending->request_id != request_id)
            return false;
        // Moved out before the next assignment, which destroys the PendingQuit that pending points
        // to.
        asked = std::move(pending->asked);
        gate.state = QuitIdle{};
    }
    const Json payload = quit_payload(request_id);
    for (const std::string& label : asked)
        (void)app.emit_to(label, kQuitCancelledEvent, payload);
    return true;
}

Result<bool> desktop_confirm_quit(AppHandle& app, QuitGate& gate, std::string_view label,
                                  std::string_view request_id) {
    if (auto edition = check_hosting_edition(app.paths().identifier()); !edition)
        return fail(edition);

    enum class Step { refuse, confirmed, late_window, approved };
    std::int32_t code = 0;
    bool poisoned = false;
    // Read before the gate is locked, as in on_exit_requested.
    const std::vector<std::string> open = app.window_labels();
    const Step step = [&] {
        auto lock = gate.mutex.lock();
        if (lock.poisoned()) {
            poisoned = true;
            return Step::refuse;
        }
        auto* pending = std::get_if<PendingQuit>(&gate.state);
        if (pending == nullptr || pending->request_id != request_id ||
            !pending->asked.contains(std::string(label)))
            return Step::refuse;
        // Confirming twice is harmless, as the second erase finds nothing. With "main" and "extra"
        // asked, the first answer leaves one name and gives confirmed; the other empties the set
        // and goes on to the checks below.
        pending->remaining.erase(std::string(label));
        if (!pending->remaining.empty()) return Step::confirmed;
        // A window opened since the request began has not been asked, so approval would close it
        // without warning. The request is cancelled instead and the caller gets false.
        if (has_unasked_window(open, pending->asked)) return Step::late_window;
        // Read before the state is replaced, since pending is no longer valid afterwards.
        code = pending->code;
        gate.state = QuitApproved{};
        return Step::approved;
    }();

    switch (step) {
    case Step::refuse:
        if (poisoned) return error(std::string(kQuitStateUnavailableText));
        return false;
    case Step::confirmed: return true;
    case Step::late_window: cancel_quit_request(app, gate, request_id); return false;
    case Step::approved: app.exit(code); return true;
    }
    return false;
}

Result<bool> desktop_cancel_quit(AppHandle& app, QuitGate& gate, std::string_view label,
                                 std::string_view request_id) {
    if (auto edition = check_hosting_edition(app.paths().identifier()); !edition)
        return fail(edition);
    {
        auto lock = gate.mutex.lock();
        if (lock.poisoned()) return error(std::string(kQuitStateUnavailableText));
        const auto* pending = std::get_if<PendingQuit>(&gate.state);
        if (pending == nullptr || pending->request_id != request_id ||
            !pending->asked.contains(std::string(label)))
            return false;
    }
    // The lock is released by now, so another thread may end the request first;
    // cancel_quit_request checks the id again and then gives false.
    return cancel_quit_request(app, gate, request_id);
}

} // namespace vexil::shell
