// The command table: each command is a name, a mode and a handler. Synchronous commands run
// and answer on the thread that delivered the call; task commands are moved whole into a task
// on the async runtime, which reads the arguments and answers later; staged commands begin on
// the delivering thread and end there or on the blocking pool. Every handler runs inside one
// wrapper that turns any failure into the call's rejection, so no exception crosses the command
// boundary and no recognised call is left unanswered. Thread-safe after set-up.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/invocation.hpp"
#include "base/runtime.hpp"

namespace vexil {

enum class Mode { sync, task };

using SyncHandler = std::function<Reply(Invocation&)>;
using TaskHandler = std::function<Task<Reply>(Invocation&)>;

// A staged command's first stage ends with its answer, with the blocking rest of its work,
// whose value is the answer, or with checks too long for the delivering thread: those go on on a
// worker and end in one of the first two ways.
using BlockingRest = std::function<Reply()>;
using Settled = std::variant<Reply, BlockingRest>;
using WorkerRest = std::function<Settled()>;
using Staged = std::variant<Reply, BlockingRest, WorkerRest>;
using StagedHandler = std::function<Staged(Invocation&)>;

class CommandTable {
public:
    // Adds a command; a name added twice is a programming error (aborts).
    void add_sync(std::string name, SyncHandler handler);
    void add_task(std::string name, TaskHandler handler);
    // A task command in two stages. The first (reading and checking, never waiting) runs on the
    // thread that delivered the call, as a synchronous command does, and must stay short: that
    // thread may be the UI's; longer checks go on on a worker. The blocking rest, if any, runs
    // on the blocking pool and answers the call from there: one hand-off between threads, where
    // a task awaiting a blocking job takes three (to a worker, to the pool, back to a worker).
    void add_staged(std::string name, StagedHandler handler);

    // Matches the whole name, byte for byte. False when it is not a command here: the call has
    // then been released without an answer and the caller rejects it (command_not_found_text).
    bool dispatch(CommandCall call) const;

    bool contains(std::string_view name) const;
    std::vector<std::string> names() const;
    // The mode of a command; only for names that contains() knows.
    Mode mode(std::string_view name) const;

private:
    struct Entry {
        Mode mode;
        SyncHandler sync;
        TaskHandler task;
        StagedHandler staged;
    };
    void add(std::string name, Entry entry);

    std::map<std::string, Entry, std::less<>> entries_;
};

// Converts a command's own result into its answer.
template <class T> Reply to_reply(Result<T> r) {
    if (!r) return ErrorText{r.error()};
    if constexpr (std::is_same_v<T, Json> || std::is_same_v<T, Bytes>)
        return std::move(r).value();
    else
        return Json(std::move(r).value());
}
// The one reply for lists of strings: a JSON array of them, in order.
inline Reply respond_string_list(const std::vector<std::string>& items) {
    Json out = Json::array();
    for (const std::string& item : items)
        out.push_back(item);
    return out;
}

inline Reply to_reply(Status r) {
    if (!r) return ErrorText{r.error()};
    return Json(nullptr);
}

} // namespace vexil
