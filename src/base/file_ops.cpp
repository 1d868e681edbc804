#include "base/file_ops.hpp"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace vexil {

namespace {

class RealFileOps final : public FileOps {
public:
    int open(const std::string& path, int flags, mode_t mode) override {
        return ::open(path.c_str(), flags | O_CLOEXEC, mode);
    }
    ssize_t write(int fd, const void* buf, std::size_t len) override { return ::write(fd, buf, len); }
    ssize_t read(int fd, void* buf, std::size_t len) override { return ::read(fd, buf, len); }
    int fsync(int fd) override { return ::fsync(fd); }
    int close(int fd) override { return ::close(fd); }
    int stat(const std::string& path, struct ::stat* out) override { return ::stat(path.c_str(), out); }
    int lstat(const std::string& path, struct ::stat* out) override { return ::lstat(path.c_str(), out); }
    int mkdir(const std::string& path, mode_t mode) override { return ::mkdir(path.c_str(), mode); }
    int chmod(const std::string& path, mode_t mode) override { return ::chmod(path.c_str(), mode); }
    int rename(const std::string& from, const std::string& to) override {
        return std::rename(from.c_str(), to.c_str());
    }
    int unlink(const std::string& path) override { return ::unlink(path.c_str()); }
    int rmdir(const std::string& path) override { return ::rmdir(path.c_str()); }
};

} // namespace

FileOps& real_file_ops() {
    static RealFileOps ops;
    return ops;
}

} // namespace vexil
