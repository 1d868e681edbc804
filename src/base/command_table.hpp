// The command table: each command is a name, the place where its work runs and a handler. The
// handler runs on the thread that delivered the call and reads the call's arguments there, in the
// command's order and with the texts pages know; then it ends in one of these ways:
//  - a Reply: the answer, given at once on the delivering thread (an argument that failed, or a
//    command whose whole work reads memory); a command of a window's lane gives it in its turn;
//  - a Work (or a LaterWork, whose answer comes when it likes): the rest of the work, which runs
//    at the command's place and answers from there: one hand-off between threads at most, and
//    none when the delivering thread already is that place (a raw body read on the blocking pool,
//    a window command delivered on the main thread);
//  - a Task<Reply>: a coroutine started on the worker pool, answered with its value where it
//    ends; for work that waits (an async mutex, a lane) without holding a thread.
// Every stage runs inside one catch-all: a failure that escapes any of them becomes the call's
// rejection, so no exception crosses the command boundary and no recognised call is left
// unanswered. Thread-safe after set-up.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/invocation.hpp"
#include "base/runtime.hpp"
#include "base/serial_lanes.hpp"

namespace vexil {

// Where a command's work runs once its arguments are read.
enum class Runs {
    // The delivering thread: work that reads memory and never waits.
    here,
    // The worker pool.
    worker,
    // The blocking pool: short file and stack jobs.
    pool,
    // The serial lane of the calling window on the blocking pool: the file services, which a page
    // may fire in a row (allow_path, then stat) and expect answered in that order.
    window_lane,
    // A lane of the command's own subsystem, whose jobs can wait long (a download, a child's
    // readiness): it never takes more than one thread of the pool.
    lane,
    // The main (GTK) thread: work that needs the window layer.
    main,
};

struct Place {
    Place(Runs where) : runs(where) {} // NOLINT(google-explicit-constructor): a place is a Runs
    Place(std::shared_ptr<SerialLane> own) : runs(Runs::lane), lane(std::move(own)) {} // NOLINT

    Runs runs;
    std::shared_ptr<SerialLane> lane; // Runs::lane only
};

// Answers a call from wherever its work ends. Copies share the call: only the first answer counts,
// and a call whose last Answer goes without answering (its work was dropped unrun as the program
// ended) is rejected.
class Answer {
public:
    explicit Answer(std::shared_ptr<Invocation> inv) : inv_(std::move(inv)) {}
    void operator()(Reply reply) const { inv_->respond(std::move(reply)); }

private:
    std::shared_ptr<Invocation> inv_;
};

// The rest of a command's work after its arguments: it owns copies of all it needs.
using Work = std::function<Reply()>;
using LaterWork = std::function<void(const Answer&)>;
using Next = std::variant<Reply, Work, LaterWork, Task<Reply>>;
using Handler = std::function<Next(Invocation&)>;

class CommandTable {
public:
    CommandTable();

    // Adds a command; a name added twice is a programming error (aborts).
    void add(std::string name, Place place, Handler handler);

    // Matches the whole name, byte for byte. False when it is not a command here: the call has
    // then been released without an answer and the caller rejects it (command_not_found_text).
    bool dispatch(CommandCall call) const;

    bool contains(std::string_view name) const;
    std::vector<std::string> names() const;
    // Where the work of a command runs; only for names that contains() knows.
    Runs runs(std::string_view name) const;

private:
    struct Entry {
        Place place;
        Handler handler;
    };
    // Runs fn at place for the call.
    void run_at(const Place& place, const Invocation& inv, std::function<void()> fn) const;

    std::map<std::string, Entry, std::less<>> entries_;
    // The windows' lanes, by label.
    std::shared_ptr<SerialLanes> window_lanes_;
};

// Work whose failure (an exception that escapes it) answers as a failed job of the runtime does:
// prefix + job_failure_text(), for the commands whose texts say so.
Work as_blocking_job(Work work, std::string prefix = {});

// Converts a command's own result into its answer.
template <class T> Reply to_reply(Result<T> r) {
    if (!r) return fail(r);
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
    if (!r) return fail(r);
    return Json(nullptr);
}

} // namespace vexil
