/*
 * Connects the board store to the command table. A handler reads its arguments from the invocation
 * and returns a job that owns what it read; a shared wrapper then resolves the data folder and
 * passes the job on, which calls a store function and converts the result to a reply. Jobs that
 * commit or remove data also carry the lock handle taken from managed state. The start-up sweep
 * uses the same folder and lock, but does not go through the table.
 */
#include "boards/commands.hpp"

#include "base/raw_body.hpp"
#include "base/runtime.hpp"
#include "boards/cleanup.hpp"
#include "boards/commit.hpp"
#include "boards/reader.hpp"
#include "boards/storage_lock.hpp"

#include <functional>

namespace vexil::boards {

namespace {

const char kJobFailedPrefix[] = "ошибка фоновой операции хранения доски: ";

// A command's work once its arguments are read: the job that runs on the blocking pool with
// the base folder. It holds owned copies of everything it needs.
using Job = std::function<Reply(const std::string& base)>;

// to_reply lets store functions with different result types share one job type. std::function
// needs a copyable callable, so everything a job captures must be copyable.
template <class F> Job job_of(F f) {
    return [f = std::move(f)](const std::string& base) { return to_reply(f(base)); };
}

// The work of a command: the job with the data folder, on the blocking pool. Only a job that
// ended abnormally gets the prefix. The argument readers run before, on the thread that delivered
// the call, and throw CommandError with the text that rejects the call.
Next on_pool(Invocation& inv, Job job) {
    auto base = board_storage_base_dir(inv.app());
    // The handler has already run by now, so a bad argument is reported ahead of a missing data
    // folder.
    if (!base) return fail(base);
    return as_blocking_job([job = std::move(job), base = std::move(*base)] { return job(base); },
                           kJobFailedPrefix);
}

// Returns the handle by value, so a job can keep it after the invocation is gone.
BoardLockHandle lock_of(Invocation& inv) {
    return inv.state<BoardStorageLock>("lock")->handle;
}

Job stage(Invocation& inv, const StoreIo& io) {
    // The payload is taken up by raw bytes, so the ids travel in headers; the first one missing,
    // in the order listed, rejects the call.
    auto body = invoke_body_bytes(inv.call().payload);
    if (!body) throw CommandError("ожидались бинарные данные доски");
    std::string fields[3];
    const char* names[3] = {"x-board-id", "x-ticket", "x-object"};
    for (int i = 0; i < 3; ++i) {
        auto value = mandatory_header(inv.call().headers, names[i]);
        if (!value) throw CommandError(value.error());
        fields[i] = std::move(*value);
    }
    // The job keeps body itself, because the span only views its bytes and is taken when the job
    // runs.
    return job_of([&io, body = *body, id = fields[0], ticket = fields[1],
                   object = fields[2]](const std::string& base) {
        return stage_board_object(io, base, id, ticket, object, body.span());
    });
}

Job commit(Invocation& inv, const StoreIo& io) {
    BoardLockHandle lock = lock_of(inv);
    CommitRequest req;
    req.board_id = inv.string("boardId");
    req.ticket = inv.string("ticket");
    req.expected_generation = inv.optional_u64("expectedGeneration");
    req.hash = inv.string("hash");
    req.asset_hashes = inv.strings("assetHashes");
    return job_of([&io, lock, req = std::move(req)](const std::string& base) {
        return commit_board_generation(lock, io, base, req);
    });
}

Job list(Invocation&, const StoreIo& io) {
    return job_of([&io](const std::string& base) { return list_boards(io, base); });
}

Job remove(Invocation& inv, const StoreIo& io) {
    BoardLockHandle lock = lock_of(inv);
    // The capture is initialised here, on the calling thread, so a bad boardId rejects the call
    // before a job exists.
    return job_of([&io, lock, id = inv.string("boardId")](const std::string& base) {
        return delete_board(lock, io, base, id);
    });
}

Job clear_deleted(Invocation& inv, const StoreIo& io) {
    BoardLockHandle lock = lock_of(inv);
    return job_of([&io, lock, id = inv.string("boardId")](const std::string& base) {
        return clear_board_tombstone(lock, io, base, id);
    });
}

Job discard(Invocation& inv, const StoreIo& io) {
    BoardLockHandle lock = lock_of(inv);
    // Read ahead of the ticket, so boardId is the argument reported when both are bad.
    std::string id = inv.string("boardId");
    return job_of(
        [&io, lock, id = std::move(id), ticket = inv.string("ticket")](const std::string& base) {
            return discard_ticket(lock, io, base, id, ticket);
        });
}

Job read_asset(Invocation& inv, const StoreIo& io) {
    std::string id = inv.string("boardId");
    return job_of([&io, id = std::move(id), hash = inv.string("hash")](const std::string& base) {
        return read_board_asset(io, base, id, hash);
    });
}

Job read_envelope(Invocation& inv, const StoreIo& io) {
    std::string id = inv.string("boardId");
    return job_of(
        [&io, id = std::move(id), generation = inv.u64("generation")](const std::string& base) {
            return read_board_envelope(io, base, id, generation);
        });
}

Job load_candidates(Invocation& inv, const StoreIo& io) {
    // The return type is spelled out because the failure and the JSON are different types, from
    // which a lambda cannot deduce one.
    return job_of([&io, id = inv.string("boardId")](const std::string& base) -> Result<Json> {
        auto list = load_board_candidates(io, base, id);
        if (!list) return fail(list);
        return candidates_json(*list);
    });
}

} // namespace

Result<std::string> board_storage_base_dir(const AppHandle& app) {
    auto dir = app.paths().app_data_dir();
    if (!dir) return fail(dir);
    return dir->string();
}

// Handlers and queued jobs hold io by reference, so it must outlive the table and any job still
// running.
void register_board_commands(CommandTable& table, const StoreIo& io) {
    using Handler = Job (*)(Invocation&, const StoreIo&);
    const std::pair<const char*, Handler> commands[] = {
        {"board_storage_stage", stage},
        {"board_storage_commit", commit},
        {"board_storage_list", list},
        {"board_storage_delete", remove},
        {"board_storage_clear_deleted", clear_deleted},
        {"board_storage_discard", discard},
        {"board_storage_read_asset", read_asset},
        {"board_storage_read_envelope", read_envelope},
        {"board_storage_load_candidates", load_candidates},
    };
    for (const auto& [name, handler] : commands)
        table.add(name, Runs::pool,
                  [&io, handler](Invocation& inv) { return on_pool(inv, handler(inv, io)); });
}

// The lock must be in managed state before this call; without it, or without a data folder, the
// sweep is silently left out.
void start_board_storage_sweep(AppHandle& app, const StoreIo& io) {
    auto base = board_storage_base_dir(app);
    if (!base) return;
    auto lock = app.state().find<BoardStorageLock>();
    if (!lock) return;
    app.runtime().detach_blocking(
        [&io, handle = lock->handle, base = *base] { sweep_board_storage(handle, io, base); });
}

} // namespace vexil::boards

namespace vexil {

void register_board_commands(CommandTable& table) {
    boards::register_board_commands(table, boards::real_store_io());
}

} // namespace vexil
