// The thin layer through which storage code reaches the file system. Every call returns the
// system's answer (-1 with errno set, as the C library does), so production code uses
// real_file_ops() and tests put a layer in between that counts calls, injects failures or
// models what survives a power loss. Each descriptor is opened close-on-exec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vexil {

class FileOps {
public:
    virtual ~FileOps() = default;

    virtual int open(const std::string& path, int flags, mode_t mode) = 0;
    virtual ssize_t write(int fd, const void* buf, std::size_t len) = 0;
    virtual ssize_t read(int fd, void* buf, std::size_t len) = 0;
    virtual int fsync(int fd) = 0;
    virtual int close(int fd) = 0;
    virtual int stat(const std::string& path, struct ::stat* out) = 0;
    virtual int lstat(const std::string& path, struct ::stat* out) = 0;
    virtual int mkdir(const std::string& path, mode_t mode) = 0;
    virtual int chmod(const std::string& path, mode_t mode) = 0;
    virtual int rename(const std::string& from, const std::string& to) = 0;
    virtual int unlink(const std::string& path) = 0;
    virtual int rmdir(const std::string& path) = 0;

    // The calls below serve the storage code; their defaults go straight to the real file
    // system, so a layer written before them keeps working (and does not see these calls).

    virtual int fstat(int fd, struct ::stat* out);
    // Appends the next batch of entry names of the folder open on fd ("." and ".." left out).
    // Answers how many were appended, 0 at the end of the folder, or -1 with errno.
    virtual int read_dir(int fd, std::vector<std::string>& names);
    // flock(2) on an open descriptor.
    virtual int flock(int fd, int operation);
    // Sets the access and modification times of path to now, without following a symbolic link.
    virtual int touch(const std::string& path);
    // fsyncs every descriptor of fds; errors[i] becomes 0 or the errno of fds[i]'s fsync. For
    // syncs that no order among them is needed for: the real file system runs them at the same
    // time, so that their waits overlap. This default runs them one after the other through
    // fsync(), so that a layer that overrides fsync() sees each of them.
    virtual void fsync_all(std::span<const int> fds, std::span<int> errors);
    // sync_file_range(2) over the whole file: starts, or waits for, the write-back of its dirty
    // pages. A head start for a later sync, which alone makes anything durable.
    virtual int sync_file_range(int fd, unsigned int flags);
    // syncfs(2): writes out all that the file system holding fd's file has not written yet,
    // data and names alike, and waits for it.
    virtual int syncfs(int fd);
};

// The real file system, straight to the C library.
FileOps& real_file_ops();

// A descriptor of a file-system layer, closed through that layer when this goes (-1: none).
// One thread at a time.
class OpsFd {
public:
    OpsFd(FileOps& ops, int fd) : ops_(&ops), fd_(fd) {}
    OpsFd(OpsFd&& other) noexcept : ops_(other.ops_), fd_(std::exchange(other.fd_, -1)) {}
    OpsFd& operator=(OpsFd&& other) noexcept {
        if (this != &other) {
            close();
            ops_ = other.ops_;
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~OpsFd() { close(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes the descriptor now: 0, or -1 with errno set.
    int close() { return fd_ >= 0 ? ops_->close(std::exchange(fd_, -1)) : 0; }

private:
    FileOps* ops_;
    int fd_;
};

// Whole transfers, going on after a short one and after a signal interrupted a call (EINTR).

// Writes every byte to fd. 0, or the error number of the failing write, which errno holds too
// (EIO when a write took nothing).
int write_all(int fd, std::span<const std::uint8_t> bytes, FileOps& ops = real_file_ops());
int write_all(int fd, std::string_view bytes, FileOps& ops = real_file_ops());

// Reads until len bytes are in buf or the file ends: how many were read, or -1 with errno set.
ssize_t read_full(int fd, void* buf, std::size_t len, FileOps& ops = real_file_ops());

// Appends the rest of fd's file to out. 0, or the error number of the failing read, which errno
// holds too.
int read_to_end(int fd, std::string& out, FileOps& ops = real_file_ops());
int read_to_end(int fd, std::vector<std::uint8_t>& out, FileOps& ops = real_file_ops());

} // namespace vexil
