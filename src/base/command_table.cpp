/*
 * Routes a call by name to its handler and sees that the outcome reaches the page. dispatch moves
 * the call into a shared Invocation and runs the handler on the delivering thread; which
 * alternative the returned Next holds then decides whether the answer is given directly, by a
 * coroutine on the runtime, or by work handed to run_at. The closures hold the Invocation by
 * shared_ptr, so it lives on after dispatch returns. entries_ is read without a lock, so add must
 * not run beside a dispatch.
 */
#include "base/command_table.hpp"

#include <cstdio>
#include <cstdlib>

namespace vexil {

namespace {

// The rejection for a failure that escaped a stage.
Reply failure_reply(const std::string& command, std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const CommandError& ce) {
        // The page gets this text as it is; the other exceptions get "command <name> failed"
        // around theirs.
        return Error{ce.what()};
    } catch (const std::exception& ex) {
        return Error{"command " + command + " failed: " + ex.what()};
    } catch (...) {
        return Error{"command " + command + " failed"};
    }
}

// What `run` gives, or the rejection for a failure that escaped it.
template <typename T, typename F> T guarded(const Invocation& inv, F&& run) {
    // T is Next for the handler stage and Reply for the work stage; the rejection converts to
    // either.
    try {
        return run();
    } catch (...) {
        return failure_reply(inv.name(), std::current_exception());
    }
}

} // namespace

// Catches before guarded can, so the page sees prefix and the job's failure text instead of
// "command <name> failed".
Work as_blocking_job(Work work, std::string prefix) {
    return [work = std::move(work), prefix = std::move(prefix)]() -> Reply {
        try {
            return work();
        } catch (...) {
            return error(prefix + job_failure_text(std::current_exception()));
        }
    };
}

CommandTable::CommandTable() : window_lanes_(std::make_shared<SerialLanes>()) {}

void CommandTable::add(std::string name, Place place, Handler handler) {
    if (!entries_.emplace(std::move(name), Entry{std::move(place), std::move(handler)}).second) {
        std::fputs("command registered twice\n", stderr);
        std::abort();
    }
}

bool CommandTable::contains(std::string_view name) const {
    return entries_.find(name) != entries_.end();
}

Runs CommandTable::runs(std::string_view name) const {
    return entries_.find(name)->second.place.runs;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    // The map is sorted, so the names come out in byte order.
    for (const auto& [name, entry] : entries_)
        out.push_back(name);
    return out;
}

void CommandTable::run_at(const Place& place, const Invocation& inv,
                          std::function<void()> fn) const {
    Runtime& runtime = inv.app().runtime();
    switch (place.runs) {
    case Runs::here: return fn();
    case Runs::worker: return runtime.post(std::move(fn));
    case Runs::pool:
        if (runtime.in_blocking_pool()) return fn();
        return runtime.detach_blocking(std::move(fn));
    case Runs::window_lane:
        // A call delivered on the blocking pool (a raw body read there) has no place in its
        // window's order: its body was read beside the window's other calls.
        if (runtime.in_blocking_pool()) return fn();
        return window_lanes_->post(runtime, inv.window_label(), std::move(fn));
    // Needs a Place built from a SerialLane; one built from the bare Runs value has a null lane.
    case Runs::lane: return place.lane->post(runtime, std::move(fn));
    case Runs::main: return inv.app().run_on_main(std::move(fn));
    }
}

bool CommandTable::dispatch(CommandCall call) const {
    auto it = entries_.find(call.name);
    if (it == entries_.end()) return false;
    const Entry& entry = it->second;
    auto inv = std::make_shared<Invocation>(std::move(call));
    Next next = guarded<Next>(*inv, [&] { return entry.handler(*inv); });

    if (auto* reply = std::get_if<Reply>(&next)) {
        // A window's lane answers its calls in their order, the refused ones too.
        if (entry.place.runs == Runs::window_lane)
            run_at(entry.place, *inv, [inv, reply = std::move(*reply)] { inv->respond(reply); });
        else
            inv->respond(std::move(*reply));
    } else if (auto* task = std::get_if<Task<Reply>>(&next)) {
        inv->app().runtime().start(std::move(*task), [inv](std::exception_ptr e, Reply reply) {
            inv->respond(e ? failure_reply(inv->name(), e) : std::move(reply));
        });
    } else if (auto* work = std::get_if<Work>(&next)) {
        run_at(entry.place, *inv,
               [inv, work = std::move(*work)] { inv->respond(guarded<Reply>(*inv, work)); });
    } else {
        run_at(entry.place, *inv, [inv, work = std::move(std::get<LaterWork>(next))] {
            // Copies that work keeps hold the call after this closure has ended, which is what
            // lets the answer come later.
            const Answer answer(inv);
            try {
                work(answer);
            } catch (...) {
                // When work had already answered before it threw, this second answer is ignored.
                answer(failure_reply(inv->name(), std::current_exception()));
            }
        });
    }
    return true;
}

} // namespace vexil
