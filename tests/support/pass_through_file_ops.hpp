// A file-system layer for tests that passes every call on to the real file system; a test
// derives from it and overrides the one call it holds back or fails. Thread-safe, as the real
// file system is.
#pragma once

#include "base/file_ops.hpp"

namespace vexil::testing {

class PassThroughFileOps : public FileOps {
public:
    int open(const std::string& p, int f, mode_t m) override { return real().open(p, f, m); }
    ssize_t write(int fd, const void* b, std::size_t n) override { return real().write(fd, b, n); }
    ssize_t read(int fd, void* b, std::size_t n) override { return real().read(fd, b, n); }
    int fsync(int fd) override { return real().fsync(fd); }
    int close(int fd) override { return real().close(fd); }
    int stat(const std::string& p, struct ::stat* o) override { return real().stat(p, o); }
    int lstat(const std::string& p, struct ::stat* o) override { return real().lstat(p, o); }
    int mkdir(const std::string& p, mode_t m) override { return real().mkdir(p, m); }
    int chmod(const std::string& p, mode_t m) override { return real().chmod(p, m); }
    int rename(const std::string& a, const std::string& b) override { return real().rename(a, b); }
    int unlink(const std::string& p) override { return real().unlink(p); }
    int rmdir(const std::string& p) override { return real().rmdir(p); }

protected:
    static FileOps& real() { return real_file_ops(); }
};

} // namespace vexil::testing
