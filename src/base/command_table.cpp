#include "base/command_table.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vexil {

namespace {

// The rejection for a failure that escaped a handler.
Reply failure_reply(const std::string& command, std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const CommandError& ce) {
        return ErrorText{ce.what()};
    } catch (const std::exception& ex) {
        return ErrorText{"command " + command + " failed: " + ex.what()};
    } catch (...) {
        return ErrorText{"command " + command + " failed"};
    }
}

// What `run` gives, or the rejection for a failure that escaped it.
template <typename T, typename F> T guarded(const Invocation& inv, F&& run) {
    try {
        return run();
    } catch (...) {
        return failure_reply(inv.name(), std::current_exception());
    }
}

// Answers now, or hands the blocking rest to the pool, which answers.
void settle(const std::shared_ptr<Invocation>& inv, Settled settled) {
    auto* rest = std::get_if<BlockingRest>(&settled);
    if (rest == nullptr) {
        inv->respond(std::get<Reply>(std::move(settled)));
        return;
    }
    inv->app().runtime().detach_blocking(
        [inv, rest = std::move(*rest)] { inv->respond(guarded<Reply>(*inv, rest)); });
}

// The first stage here; longer checks on a worker; the rest (if any) on the blocking pool.
void run_staged(const StagedHandler& handler, CommandCall call) {
    auto inv = std::make_shared<Invocation>(std::move(call));
    Staged staged = guarded<Staged>(*inv, [&] { return handler(*inv); });
    if (auto* checks = std::get_if<WorkerRest>(&staged)) {
        inv->app().runtime().spawn([inv, checks = std::move(*checks)]() -> Task<void> {
            settle(inv, guarded<Settled>(*inv, checks));
            co_return;
        });
        return;
    }
    if (auto* rest = std::get_if<BlockingRest>(&staged)) {
        settle(inv, std::move(*rest));
        return;
    }
    settle(inv, std::get<Reply>(std::move(staged)));
}

} // namespace

void CommandTable::add(std::string name, Entry entry) {
    if (!entries_.emplace(std::move(name), std::move(entry)).second) {
        std::fputs("command registered twice\n", stderr);
        std::abort();
    }
}

void CommandTable::add_sync(std::string name, SyncHandler handler) {
    add(std::move(name), Entry{Mode::sync, std::move(handler), {}, {}});
}

void CommandTable::add_task(std::string name, TaskHandler handler) {
    add(std::move(name), Entry{Mode::task, {}, std::move(handler), {}});
}

void CommandTable::add_staged(std::string name, StagedHandler handler) {
    add(std::move(name), Entry{Mode::task, {}, {}, std::move(handler)});
}

bool CommandTable::contains(std::string_view name) const {
    return entries_.find(name) != entries_.end();
}

Mode CommandTable::mode(std::string_view name) const {
    return entries_.find(name)->second.mode;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [name, entry] : entries_)
        out.push_back(name);
    return out;
}

bool CommandTable::dispatch(CommandCall call) const {
    auto it = entries_.find(call.name);
    if (it == entries_.end()) return false;
    const Entry& entry = it->second;

    if (entry.mode == Mode::sync) {
        Invocation inv(std::move(call));
        inv.respond(guarded<Reply>(inv, [&] { return entry.sync(inv); }));
        return true;
    }
    if (entry.staged) {
        run_staged(entry.staged, std::move(call));
        return true;
    }

    Runtime& runtime = call.app->runtime();
    auto inv = std::make_shared<Invocation>(std::move(call));
    const TaskHandler* handler = &entry.task;
    runtime.spawn([inv, handler]() -> Task<void> {
        Reply reply;
        try {
            reply = co_await (*handler)(*inv);
        } catch (...) {
            reply = failure_reply(inv->name(), std::current_exception());
        }
        inv->respond(std::move(reply));
    });
    return true;
}

} // namespace vexil
