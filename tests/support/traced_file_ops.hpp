// A file-system layer for tests: passes every call on to an inner layer (the real file system
// by default), records each call with the path it concerns (for descriptor calls, the path the
// descriptor was opened with), and can fail the N-th call (counting from 1) with an error
// number or turn it into a short write. Storage tests count fsyncs with it and walk a fault
// through every call of an operation; a test that checks error paths rather than durability
// can have fsync recorded (and faulted) without reaching the disk, which keeps thousands of
// runs short. A process that a test kills after each change it makes in turn can have its N-th
// change kill it. Not thread-safe: one operation at a time.
#pragma once

#include "base/file_ops.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <string>
#include <vector>

namespace vexil::testing {

struct TracedCall {
    std::string op;
    std::string path;
    std::string path2; // the destination of a rename
};

class TracedFileOps final : public FileOps {
public:
    explicit TracedFileOps(FileOps& inner = real_file_ops()) : inner_(inner) {}

    // Fails call number n (1-based) with err; err 0 with a write makes it a short write of
    // half the bytes (at least one) instead. n 0 injects nothing.
    void fail_at(std::size_t n, int err) {
        fail_at_ = n;
        err_ = err;
    }
    // With skip, a passing fsync answers success without flushing anything.
    void skip_flush(bool skip) { skip_flush_ = skip; }
    // The n-th call (1-based) that changes the file system (a creation, write, rename, removal
    // or change of a mode or time; a sync changes nothing that a killed process loses) kills
    // this process with SIGKILL before it reaches the inner layer, as a kill at that moment
    // would. n 0 kills nothing.
    void kill_at(std::size_t n) { kill_at_ = n; }
    const std::vector<TracedCall>& calls() const { return calls_; }
    // The call that received the fault, when it has happened.
    const TracedCall* failed_call() const {
        return failed_ < calls_.size() ? &calls_[failed_] : nullptr;
    }
    void clear() {
        calls_.clear();
        batches_.clear();
        failed_ = static_cast<std::size_t>(-1);
    }
    std::size_t count(const std::string& op) const {
        std::size_t n = 0;
        for (const auto& c : calls_)
            n += c.op == op;
        return n;
    }
    // The paths of each fsync_all() batch, in order.
    const std::vector<std::vector<std::string>>& batches() const { return batches_; }
    // The paths fsynced, in order.
    std::vector<std::string> synced() const {
        std::vector<std::string> out;
        for (const auto& c : calls_)
            if (c.op == "fsync") out.push_back(c.path);
        return out;
    }

    int open(const std::string& p, int f, mode_t m) override {
        if (inject("open", p)) return -1;
        if (f & (O_CREAT | O_TRUNC)) change();
        const int fd = inner_.open(p, f, m);
        if (fd >= 0) fds_[fd] = p;
        return fd;
    }
    ssize_t write(int fd, const void* b, std::size_t n) override {
        if (inject("write", fds_[fd])) {
            if (err_ != 0) return -1;
            change();
            return inner_.write(fd, b, n > 1 ? n / 2 : n);
        }
        change();
        return inner_.write(fd, b, n);
    }
    ssize_t read(int fd, void* b, std::size_t n) override {
        return inject("read", fds_[fd]) ? -1 : inner_.read(fd, b, n);
    }
    int fsync(int fd) override {
        if (inject("fsync", fds_[fd])) return -1;
        return skip_flush_ ? 0 : inner_.fsync(fd);
    }
    int close(int fd) override {
        const std::string p = fds_[fd];
        fds_.erase(fd);
        if (inject("close", p)) {
            inner_.close(fd); // the descriptor is gone either way, as with a real failed close
            return -1;
        }
        return inner_.close(fd);
    }
    int stat(const std::string& p, struct ::stat* o) override {
        return inject("stat", p) ? -1 : inner_.stat(p, o);
    }
    int lstat(const std::string& p, struct ::stat* o) override {
        return inject("lstat", p) ? -1 : inner_.lstat(p, o);
    }
    int mkdir(const std::string& p, mode_t m) override {
        return inject("mkdir", p) ? -1 : (change(), inner_.mkdir(p, m));
    }
    int chmod(const std::string& p, mode_t m) override {
        return inject("chmod", p) ? -1 : (change(), inner_.chmod(p, m));
    }
    int rename(const std::string& a, const std::string& b) override {
        return inject("rename", a, b) ? -1 : (change(), inner_.rename(a, b));
    }
    int unlink(const std::string& p) override {
        return inject("unlink", p) ? -1 : (change(), inner_.unlink(p));
    }
    int rmdir(const std::string& p) override {
        return inject("rmdir", p) ? -1 : (change(), inner_.rmdir(p));
    }
    int fstat(int fd, struct ::stat* o) override {
        return inject("fstat", fds_[fd]) ? -1 : inner_.fstat(fd, o);
    }
    int read_dir(int fd, std::vector<std::string>& names) override {
        return inject("read_dir", fds_[fd]) ? -1 : inner_.read_dir(fd, names);
    }
    int flock(int fd, int op) override {
        return inject("flock", fds_[fd]) ? -1 : inner_.flock(fd, op);
    }
    int touch(const std::string& p) override {
        return inject("touch", p) ? -1 : (change(), inner_.touch(p));
    }
    // Each fsync of the batch is a call of its own (recorded, faulted); those that pass go on
    // to the inner layer as one batch, so that a real file system still overlaps them.
    void fsync_all(std::span<const int> fds, std::span<int> errors) override {
        batches_.emplace_back();
        std::vector<int> passed;
        std::vector<std::size_t> passed_at;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            batches_.back().push_back(fds_[fds[i]]);
            errors[i] = inject("fsync", fds_[fds[i]]) ? errno : 0;
            if (errors[i] == 0 && !skip_flush_) {
                passed.push_back(fds[i]);
                passed_at.push_back(i);
            }
        }
        std::vector<int> inner_errors(passed.size(), 0);
        inner_.fsync_all(passed, inner_errors);
        for (std::size_t k = 0; k < passed.size(); ++k)
            errors[passed_at[k]] = inner_errors[k];
    }

private:
    // Counts a call that changes the file system, and kills the process at the one asked for.
    void change() {
        if (++changes_ == kill_at_) ::raise(SIGKILL);
    }

    // Records the call; true when it is the one to fail (errno is then set).
    bool inject(const char* op, const std::string& path, const std::string& path2 = {}) {
        calls_.push_back({op, path, path2});
        if (calls_.size() != fail_at_) return false;
        if (err_ == 0 && std::string(op) != "write") return false;
        failed_ = calls_.size() - 1;
        errno = err_;
        return true;
    }

    FileOps& inner_;
    std::vector<TracedCall> calls_;
    std::vector<std::vector<std::string>> batches_;
    std::map<int, std::string> fds_;
    std::size_t fail_at_ = 0;
    std::size_t kill_at_ = 0;
    std::size_t changes_ = 0;
    int err_ = 0;
    std::size_t failed_ = static_cast<std::size_t>(-1);
    bool skip_flush_ = false;
};

} // namespace vexil::testing
