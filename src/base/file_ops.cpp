/*
 * Passes file calls to the C library and builds whole transfers on top of them. RealFileOps
 * supplies the calls that FileOps leaves abstract and replaces the one-by-one fsync_all with the
 * overlapped one. The free functions at the end loop over an ops layer's read and write until the
 * transfer is complete, so a layer put in between sees each partial call. They leave the
 * descriptor open, and its file position moves on by what was transferred.
 */
#include "base/file_ops.hpp"

#include "base/overlapped_fsync.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vexil {

namespace {

class RealFileOps final : public FileOps {
public:
    int open(const std::string& path, int flags, mode_t mode) override {
        return ::open(path.c_str(), flags | O_CLOEXEC, mode);
    }
    ssize_t write(int fd, const void* buf, std::size_t len) override {
        return ::write(fd, buf, len);
    }
    ssize_t read(int fd, void* buf, std::size_t len) override { return ::read(fd, buf, len); }
    int fsync(int fd) override { return ::fsync(fd); }
    int close(int fd) override { return ::close(fd); }
    int stat(const std::string& path, struct ::stat* out) override {
        return ::stat(path.c_str(), out);
    }
    int lstat(const std::string& path, struct ::stat* out) override {
        return ::lstat(path.c_str(), out);
    }
    int mkdir(const std::string& path, mode_t mode) override { return ::mkdir(path.c_str(), mode); }
    int chmod(const std::string& path, mode_t mode) override { return ::chmod(path.c_str(), mode); }
    int rename(const std::string& from, const std::string& to) override {
        return std::rename(from.c_str(), to.c_str());
    }
    int unlink(const std::string& path) override { return ::unlink(path.c_str()); }
    int rmdir(const std::string& path) override { return ::rmdir(path.c_str()); }
    void fsync_all(std::span<const int> fds, std::span<int> errors) override {
        fsync_overlapped(fds, errors);
    }
};

} // namespace

int FileOps::fstat(int fd, struct ::stat* out) {
    return ::fstat(fd, out);
}

int FileOps::read_dir(int fd, std::vector<std::string>& names) {
    // getdents64 needs no per-descriptor state, so a listing is only an open descriptor.
    alignas(8) char buf[32768];
    for (;;) {
        // The kernel keeps the place in the folder with the open file, so each call goes on where
        // the last one stopped.
        const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n < 0) return -1;
        if (n == 0) return 0;
        int added = 0;
        for (long off = 0; off < n;) {
            // In a linux_dirent64 record the two 8-byte fields d_ino and d_off come first, then
            // d_reclen at 16, d_type at 18 and the name, ended by a zero byte, at 19.
            unsigned short reclen = 0;
            std::memcpy(&reclen, buf + off + 16, sizeof reclen);
            const char* name = buf + off + 19;
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
                names.emplace_back(name);
                ++added;
            }
            off += reclen;
        }
        // A batch of only "." and ".." must not answer 0, which means the end of the folder, so
        // the loop fetches another.
        if (added > 0) return added;
    }
}

int FileOps::flock(int fd, int operation) {
    int rc;
    do
        rc = ::flock(fd, operation);
    while (rc != 0 && errno == EINTR);
    return rc;
}

int FileOps::touch(const std::string& path) {
    return ::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}

// errors must have room for at least as many entries as fds.
void FileOps::fsync_all(std::span<const int> fds, std::span<int> errors) {
    for (std::size_t i = 0; i < fds.size(); ++i)
        errors[i] = fsync(fds[i]) == 0 ? 0 : errno;
}

int FileOps::sync_file_range(int fd, unsigned int flags) {
    // Offset 0 with length 0 means from the start through to the end of the file.
    return ::sync_file_range(fd, 0, 0, flags);
}

int FileOps::syncfs(int fd) {
    return ::syncfs(fd);
}

FileOps& real_file_ops() {
    static RealFileOps ops;
    return ops;
}

namespace {

int write_bytes(int fd, const char* data, std::size_t size, FileOps& ops) {
    while (size > 0) {
        const ssize_t n = ops.write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // Without this a write that takes nothing would be repeated for ever.
        if (n == 0) return errno = EIO;
        // After a write took 4 of 10 bytes, the next one starts at the fifth with 6 left.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

template <class Out> int append_to_end(int fd, Out& out, FileOps& ops) {
    struct ::stat st {};
    // The size only saves reallocations: when fstat fails or reports 0, as for many /proc files,
    // the loop below still reads to the end.
    if (ops.fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(out.size() + static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ops.read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // What was read before the failure stays in out.
        if (n < 0) return errno;
        if (n == 0) return 0;
        out.insert(out.end(), buf, buf + n);
    }
}

} // namespace

int write_all(int fd, std::span<const std::uint8_t> bytes, FileOps& ops) {
    return write_bytes(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size(), ops);
}

int write_all(int fd, std::string_view bytes, FileOps& ops) {
    return write_bytes(fd, bytes.data(), bytes.size(), ops);
}

ssize_t read_full(int fd, void* buf, std::size_t len, FileOps& ops) {
    auto* at = static_cast<char*>(buf);
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = ops.read(fd, at + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // The file ended early: with 3 bytes left and len 8 the answer is 3, so callers compare it
        // with len.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int read_to_end(int fd, std::string& out, FileOps& ops) {
    return append_to_end(fd, out, ops);
}

int read_to_end(int fd, std::vector<std::uint8_t>& out, FileOps& ops) {
    return append_to_end(fd, out, ops);
}

} // namespace vexil
