// The thin layer through which storage code reaches the file system. Every call returns the
// system's answer (-1 with errno set, as the C library does), so production code uses
// real_file_ops() and tests put a layer in between that counts calls, injects failures or
// models what survives a power loss. Each descriptor is opened close-on-exec.
#pragma once

#include <cstddef>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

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
};

// The real file system, straight to the C library.
FileOps& real_file_ops();

} // namespace vexil
