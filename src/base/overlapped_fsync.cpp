#include "base/overlapped_fsync.hpp"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace vexil {

namespace {

int fsync_errno(int fd) {
    return ::fsync(fd) == 0 ? 0 : errno;
}

// One batch: its jobs are picked by index, and done counts the finished ones.
struct Batch {
    std::span<const int> fds;
    std::span<int> errors;
    std::size_t next = 1; // fds[0] is the caller's own
    std::size_t done = 0;
};

class SyncHelpers {
public:
    // Three helpers: a board commit's batch holds four descriptors.
    static constexpr int kThreads = 3;

    // Created on first use and never destroyed: the helpers may still be waiting at exit.
    static SyncHelpers* instance() {
        static SyncHelpers* helpers = [] {
            auto* h = new SyncHelpers();
            try {
                for (int i = 0; i < kThreads; ++i)
                    std::thread([h] { h->serve(); }).detach();
            } catch (const std::system_error&) {
                // Without helpers the caller syncs every descriptor itself.
            }
            return h;
        }();
        return helpers;
    }

    void run(std::span<const int> fds, std::span<int> errors) {
        auto batch = std::make_shared<Batch>(Batch{fds, errors});
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(batch);
        }
        wake_.notify_all();
        errors[0] = fsync_errno(fds[0]);
        // Take back what no helper has started yet.
        std::unique_lock lock(mutex_);
        ++batch->done;
        while (batch->next < fds.size()) {
            const std::size_t i = batch->next++;
            lock.unlock();
            errors[i] = fsync_errno(fds[i]);
            lock.lock();
            ++batch->done;
        }
        std::erase(queue_, batch);
        finished_.wait(lock, [&] { return batch->done == fds.size(); });
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            std::shared_ptr<Batch> batch = queue_.front();
            if (batch->next >= batch->fds.size()) {
                // Its caller took the last job back.
                queue_.pop_front();
                continue;
            }
            const std::size_t i = batch->next++;
            if (batch->next >= batch->fds.size()) queue_.pop_front();
            lock.unlock();
            const int e = fsync_errno(batch->fds[i]);
            lock.lock();
            batch->errors[i] = e;
            ++batch->done;
            finished_.notify_all();
        }
    }

    std::mutex mutex_;
    // Batches with jobs not yet taken.
    std::deque<std::shared_ptr<Batch>> queue_;
    std::condition_variable wake_;
    std::condition_variable finished_;
};

} // namespace

void fsync_overlapped(std::span<const int> fds, std::span<int> errors) {
    if (fds.empty()) return;
    if (fds.size() == 1) {
        errors[0] = fsync_errno(fds[0]);
        return;
    }
    SyncHelpers::instance()->run(fds, errors);
}

} // namespace vexil
