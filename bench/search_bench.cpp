// vexil-search-bench: drives the folder search and file watching commands the way the program
// does (through the command table on a headless application) and prints their figures, for
// bench/search_bench.sh to set beside its peers.
//   vexil-search-bench search ROOT QUERY OPTIONS_JSON RUNS
//     prints "files=F hits=H first_hit_ms=X total_ms=Y" for the fastest of RUNS searches
//   vexil-search-bench watch DIR
//     prints the latency from a write to its "vexil://fs-change" event (median of 20), and the
//     CPU time this process spends while another process creates 10 000 files in a watched tree
#include "files/path_scope.hpp"
#include "files/search_commands.hpp"
#include "files/search_run.hpp"
#include "files/watch_commands.hpp"
#include "framework/headless_app.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace vexil;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// User and system time of the whole process, summed over its threads. Child processes are not part
// of RUSAGE_SELF, even once they have been waited for. With 1 s and 250000 us of user time and 0 s
// and 500000 us of system time the result is 1.75.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The events the commands send, counted and time-stamped.
struct Events {
    // Held by the event sink while it updates the fields below, and by the runs while they reset
    // or read them.
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t hits = 0;
    std::size_t fs_changes = 0;
    // Sum of the lengths of the path lists, while fs_changes counts the events that carried them:
    // one event with 40 paths adds 1 there and 40 here.
    std::size_t fs_paths = 0;
    bool done = false;
    Json done_payload;
    // first_hit is not cleared between searches, so it belongs to the current one only while hits
    // is above zero.
    Clock::time_point first_hit{}, done_at{}, last_change{};
};

struct Bench {
    // Declared before app, which is constructed with it, and so destroyed after this struct lets
    // go of the app.
    Runtime runtime{1, 1};
    std::shared_ptr<HeadlessApp> app = std::make_shared<HeadlessApp>("app.thevexil.bench", runtime);
    CommandTable table;
    // The same object goes into the application's state, so a folder allowed through this pointer
    // is allowed there too.
    std::shared_ptr<files::PathScope> scope = std::make_shared<files::PathScope>();
    Events events;

    Bench() {
        app->state().manage(std::make_shared<files::SearchRegistry>());
        app->state().manage(std::make_shared<files::WatchRegistry>());
        app->state().manage(scope);
        files::register_search_commands(table);
        files::register_watch_commands(table);
        app->set_event_sink([this](std::string_view, std::string_view name, const Json& p) {
            std::lock_guard lock(events.mutex);
            const auto now = Clock::now();
            if (name == files::kSearchHitEvent) {
                // Hits arrive in batches. Only a batch that finds the count still at zero sets the
                // time, so the check has to come before the addition.
                if (events.hits == 0) events.first_hit = now;
                events.hits += p["hits"].size();
            } else if (name == files::kSearchDoneEvent) {
                events.done = true;
                events.done_at = now;
                events.done_payload = p;
            } else if (name == files::kFsChangeEvent) {
                ++events.fs_changes;
                events.fs_paths += p["paths"].size();
                events.last_change = now;
            }
            events.cv.notify_all();
        });
    }

    // Turns the asynchronous reply into a blocking call. The promise is shared with the respond
    // callback, which must run once: a second set_value would throw. A name the table does not
    // know returns an Error at once, without waiting on the future.
    Reply call(const std::string& name, Json args) {
        auto answered = std::make_shared<std::promise<Reply>>();
        auto out = answered->get_future();
        CommandCall c;
        c.name = name;
        c.payload = std::move(args);
        c.app = app;
        c.window_label = "main";
        c.respond = [answered](Reply r) { answered->set_value(std::move(r)); };
        if (!table.dispatch(std::move(c))) return Error{"no such command"};
        return out.get();
    }
};

// Ends the process with status 1 if the reply is an Error and does nothing for other replies.
void fail(const Reply& r) {
    if (const auto* e = std::get_if<Error>(&r)) {
        std::cerr << "command failed: " << e->text << "\n";
        std::exit(1);
    }
}

int run_search(const std::string& root, const std::string& query, const std::string& options,
               int runs) {
    Bench bench;
    files::scope_allow_dir(*bench.scope, root);
    // Higher than a real time in milliseconds, so the first run always becomes the best so far.
    double best_total = 1e30, best_first = 0;
    std::size_t hits = 0;
    Json done;
    for (int i = 0; i < runs; ++i) {
        {
            // Cleared before the command is sent. A done flag left from the previous run would end
            // the wait below immediately, with the old figures.
            std::lock_guard lock(bench.events.mutex);
            bench.events.hits = 0;
            bench.events.done = false;
        }
        // Taken before the arguments are built, so the total also covers parsing the options and
        // dispatching the command.
        const auto t0 = Clock::now();
        fail(bench.call("search_in_dir", Json{{"id", std::string("b").append(std::to_string(i))},
                                              {"path", root},
                                              {"query", query},
                                              {"options", *parse_json(options)}}));
        std::unique_lock lock(bench.events.mutex);
        // The search may already have finished by the time the lock is taken. The predicate is
        // tested before sleeping, so that notification is not missed.
        bench.events.cv.wait(lock, [&] { return bench.events.done; });
        const double total =
            std::chrono::duration<double, std::milli>(bench.events.done_at - t0).count();
        if (total < best_total) {
            best_total = total;
            // The first-hit time, hit count and payload all come from the run with the lowest
            // total, not from the best of each. -1 stands for a search without hits.
            best_first =
                bench.events.hits == 0
                    ? -1
                    : std::chrono::duration<double, std::milli>(bench.events.first_hit - t0)
                          .count();
            hits = bench.events.hits;
            done = bench.events.done_payload;
        }
    }
    std::printf("files=%llu hits=%zu first_hit_ms=%.1f total_ms=%.1f\n",
                static_cast<unsigned long long>(done["files"].get<std::uint64_t>()), hits,
                best_first, best_total);
    return 0;
}

int run_watch(const std::string& dir) {
    namespace fs = std::filesystem;
    Bench bench;
    files::scope_allow_dir(*bench.scope, dir);
    fs::create_directories(fs::path(dir) / "latency");
    fs::create_directories(fs::path(dir) / "storm");

    const Reply w = bench.call("watch_path", Json{{"path", dir + "/latency"}});
    fail(w);
    std::vector<double> latencies;
    for (int i = 0; i < 20; ++i) {
        std::size_t before;
        {
            std::lock_guard lock(bench.events.mutex);
            // Read before the write, so that an event arriving before the wait begins still counts
            // as new.
            before = bench.events.fs_changes;
        }
        const auto t0 = Clock::now();
        std::ofstream(dir + "/latency/f" + std::to_string(i)) << "x";
        std::unique_lock lock(bench.events.mutex);
        bench.events.cv.wait(lock, [&] { return bench.events.fs_changes > before; });
        latencies.push_back(
            std::chrono::duration<double, std::milli>(bench.events.last_change - t0).count());
        // The sink needs this mutex. Sleeping with it held would stall the later reports of this
        // write and push them into the next measurement.
        lock.unlock();
        // Let the write's close and the settled report pass before the next write.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    std::sort(latencies.begin(), latencies.end());
    // With 20 samples the median is element 10 of the sorted list, the upper of the two middle
    // ones.
    std::printf("watch_latency_ms median=%.1f min=%.1f max=%.1f (debounce timeout 250 ms)\n",
                latencies[latencies.size() / 2], latencies.front(), latencies.back());

    fail(bench.call("watch_path", Json{{"path", dir + "/storm"}, {"recursive", true}}));
    {
        std::lock_guard lock(bench.events.mutex);
        bench.events.fs_paths = 0;
    }
    // Both starting points are taken before the fork, so create_ms includes starting the child and
    // waiting for its exit.
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // The storm comes from another process, so this process's CPU time is the watch's own.
        for (int i = 0; i < 10000; ++i) {
            const std::string p = dir + "/storm/s" + std::to_string(i);
            FILE* f = std::fopen(p.c_str(), "we");
            if (f) std::fclose(f);
        }
        // Leaves without flushing stdio. The child has a copy of the parent's output buffer, and a
        // normal exit could print the latency line a second time when the output goes to a pipe.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double create_ms = ms_since(t0);
    // Every created file is reported (create and close give one path each, coalesced).
    std::unique_lock lock(bench.events.mutex);
    // Reports may trail the child's exit. After 30 seconds the wait gives up, and the counts
    // reached so far are printed.
    bench.events.cv.wait_for(lock, std::chrono::seconds(30),
                             [&] { return bench.events.fs_paths >= 10000; });
    const std::size_t paths = bench.events.fs_paths;
    const std::size_t reports = bench.events.fs_changes;
    lock.unlock();
    // Read after the wait, so it includes the work of reporting that went on after the last file
    // was created.
    const double cpu = cpu_seconds() - cpu0;
    std::printf("watch_storm creates=10000 create_ms=%.0f reported_paths=%zu events=%zu "
                "cpu_ms=%.0f\n",
                create_ms, paths, reports, cpu * 1000);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "search")
        return run_search(args[1], args[2], args[3], std::stoi(args[4]));
    if (args.size() == 2 && args[0] == "watch") return run_watch(args[1]);
    std::cerr << "usage: vexil-search-bench search ROOT QUERY OPTIONS_JSON RUNS | watch DIR\n";
    return 2;
}
