/*
 * Raw changes are queued under the mutex by the watching side, and the debouncer's own thread
 * moves them into a table that only it touches. It sleeps until the table's deadline or new input,
 * then reports the due batch with the mutex released. reporter_ marks that stretch, which lets
 * stop() wait for a report under way.
 */
#include "files/debouncer.hpp"

#include "base/sys_error.hpp"

#include <system_error>
#include <thread>

namespace vexil::files {

void DebounceTable::add(const std::vector<std::string>& paths, DebounceClock::time_point now) {
    for (const std::string& path : paths) {
        auto [it, added] = index_.try_emplace(path, pending_.size());
        if (added)
            pending_.push_back({path, now, now});
        else
            pending_[it->second].last = now;
    }
    // Later changes do not push a deadline back. With a 250 ms timeout, changes at 0 and 200 are
    // looked at at 250: quiet for only 50 ms, the path is reported as continuous. The next
    // deadline is 450, where it is settled.
    if (!deadline_) deadline_ = now + timeout_;
}

std::vector<DebouncedChange> DebounceTable::take_due(DebounceClock::time_point now) {
    std::vector<DebouncedChange> batch;
    std::vector<Pending> kept;
    for (Pending& p : pending_) {
        if (now - p.last >= timeout_) {
            batch.push_back({std::move(p.path), false});
            continue;
        }
        // The path is copied, since the entry stays in the table. first is kept too, so the path
        // is reported as continuous on each later pass until it settles.
        if (now - p.first >= timeout_) batch.push_back({p.path, true});
        kept.push_back(std::move(p));
    }
    pending_ = std::move(kept);
    // Dropping settled entries shifts the positions of the rest, so the index is rebuilt along
    // with the earliest deadline.
    index_.clear();
    deadline_.reset();
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        index_.emplace(pending_[i].path, i);
        const auto due = pending_[i].last + timeout_;
        if (!deadline_ || due < *deadline_) deadline_ = due;
    }
    return batch;
}

Result<std::shared_ptr<Debouncer>> Debouncer::start(Callback callback,
                                                    DebounceClock::duration timeout) {
    std::shared_ptr<Debouncer> debouncer(new Debouncer(std::move(callback), timeout));
    try {
        // The thread holds its own reference, so the object outlives its other owners until run()
        // returns; stop() is what makes it return.
        std::thread([debouncer] { debouncer->run(); }).detach();
    } catch (const std::system_error& e) {
        return error(sys_error_text(e.code().value()));
    }
    return debouncer;
}

void Debouncer::on_raw_changes(std::vector<std::string> paths) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(paths));
    cv_.notify_one();
}

void Debouncer::stop() {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    cv_.notify_one();
    // Called from the callback, a wait here would be for this very thread and never end.
    if (reporter_ == std::this_thread::get_id()) return;
    reported_.wait(lock, [&] { return reporter_ == std::thread::id(); });
}

void Debouncer::run() noexcept {
    try {
        run_table();
    } catch (...) {
        // Out of memory: the watch stops reporting rather than ending the process.
    }
}

void Debouncer::run_table() {
    DebounceTable table(timeout_);
    std::unique_lock lock(mutex_);
    while (!stopped_) {
        const auto deadline = table.deadline();
        auto woken = [&] { return stopped_ || !queue_.empty(); };
        if (deadline)
            cv_.wait_until(lock, *deadline, woken);
        else
            cv_.wait(lock, woken);
        if (stopped_) break;
        const auto now = DebounceClock::now();
        for (const auto& paths : queue_)
            table.add(paths, now);
        queue_.clear();
        if (!table.deadline() || now < *table.deadline()) continue;
        const std::vector<DebouncedChange> batch = table.take_due(now);
        if (batch.empty()) continue;
        // Set before the mutex is released: stop() either sets stopped_ before the check above or
        // finds the reporter and waits. With the mutex free, the callback may itself call stop()
        // or on_raw_changes().
        reporter_ = std::this_thread::get_id();
        lock.unlock();
        try {
            callback_(batch);
        } catch (...) {
            // A failed report is lost; the watch goes on.
        }
        lock.lock();
        reporter_ = std::thread::id();
        reported_.notify_all();
    }
}

} // namespace vexil::files
