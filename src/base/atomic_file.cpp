/*
 * Replaces whole files by writing a temporary file beside the target and renaming it over the
 * target as the last step. The path-based functions go through AtomicFileWrite: begin() opens and
 * fills the file, the caller syncs its descriptor, and finish() closes, sets the mode and renames.
 * The variant for an open folder does the same steps inline with calls relative to the descriptor.
 * Steps report errno values, which become text only on return.
 */
#include "base/atomic_file.hpp"

#include "base/file_tree.hpp"
#include "base/path_parts.hpp"
#include "base/sys_error.hpp"
#include "base/utf8.hpp"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace vexil {

namespace {

// Nanoseconds since the epoch in decimal, so 5 s and 7 ns give "5000000007"; a clock set before
// the epoch gives "0".
std::string now_stamp() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0) return "0";
    const unsigned __int128 ns = static_cast<unsigned __int128>(ts.tv_sec) * 1000000000u +
                                 static_cast<unsigned __int128>(ts.tv_nsec);
    return std::to_string(static_cast<unsigned long long>(ns));
}

} // namespace

std::string atomic_temp_name(const std::string& final_name, long pid, const std::string& stamp) {
    const std::string suffix = '.' + std::to_string(pid) + '.' + stamp + ".vexil-tmp";
    // The leading dot takes one of the 255 bytes. With pid 42 and stamp "7" the suffix has 15
    // bytes, so a 300-byte name is cut to 239: 1 + 239 + 15 = 255.
    const std::size_t limit = suffix.size() > 254 ? 0 : 254 - suffix.size();
    std::size_t cut = final_name.size();
    if (cut > limit) {
        cut = limit;
        // Steps back while the first dropped byte is a UTF-8 continuation byte, so no character is
        // split.
        while (cut > 0 && (static_cast<unsigned char>(final_name[cut]) & 0xC0) == 0x80)
            --cut;
    }
    return '.' + final_name.substr(0, cut) + suffix;
}

Result<AtomicFileWrite> AtomicFileWrite::begin(const std::string& target,
                                               std::span<const std::uint8_t> bytes, FileOps& ops) {
    const PathParts parts = split_path(target);
    const std::string parent = parts.has_parent ? parts.parent : ".";
    if (!parent.empty()) {
        struct ::stat st {};
        if (ops.stat(parent, &st) != 0) {
            if (int e = create_directories(parent, ops)) return error(sys_error_text(e));
        }
    }

    const std::string name = parts.has_name ? lossy_utf8(parts.name) : "file";
    const std::string temp_name = atomic_temp_name(name, static_cast<long>(getpid()), now_stamp());
    std::string temp = join_path(parent, temp_name);

    // Exclusive: a name that exists already belongs to another writer and is left alone.
    const int fd = ops.open(temp, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return error(last_sys_error_text());
    AtomicFileWrite file(ops, target, std::move(temp), fd);
    // From here the object owns the file, so a failed write closes and removes it through fail().
    if (int e = write_all(fd, bytes, ops)) return file.fail(e);
    return file;
}

AtomicFileWrite::AtomicFileWrite(AtomicFileWrite&& other) noexcept
    : ops_(other.ops_), target_(std::move(other.target_)), temp_(std::move(other.temp_)),
      fd_(other.fd_), settled_(other.settled_) {
    // The source must count as settled, or its destructor would unlink the file that the new
    // object now owns.
    other.fd_ = -1;
    other.settled_ = true;
}

AtomicFileWrite::~AtomicFileWrite() {
    if (settled_) return;
    // Removal is a courtesy here: a layer that throws (a test's model of a power loss) ends the
    // work where it stands, and a left temporary file is what such an end leaves anyway.
    try {
        (void)fail(0);
    } catch (...) {
    }
}

Error AtomicFileWrite::fail(int err) {
    if (fd_ >= 0) ops_->close(fd_);
    fd_ = -1;
    ops_->unlink(temp_);
    settled_ = true;
    return Error{sys_error_text(err)};
}

Status AtomicFileWrite::finish(int sync_error, std::optional<mode_t> mode) {
    if (sync_error != 0) return fail(sync_error);
    const int fd = fd_;
    // Cleared before the close, so that fail() does not close the same descriptor again when close
    // reports an error.
    fd_ = -1;
    if (ops_->close(fd) != 0) return fail(errno);

    struct ::stat st {};
    if (mode) {
        // A requested mode that cannot be set fails the write, while a failure to copy the old
        // bits is ignored. Both come before the rename, so the target's name never shows the
        // temporary file's initial bits.
        if (ops_->chmod(temp_, *mode) != 0) return fail(errno);
    } else if (ops_->stat(target_, &st) == 0) {
        ops_->chmod(temp_, st.st_mode & 07777);
    }

    if (ops_->rename(temp_, target_) != 0) return fail(errno);
    settled_ = true;
    return {};
}

Status write_file_atomic(const std::string& target, std::span<const std::uint8_t> bytes,
                         FileOps& ops) {
    auto file = AtomicFileWrite::begin(target, bytes, ops);
    if (!file) return fail(file);
    // The sync has to precede the rename in finish(): otherwise a crash could leave the new name
    // on incomplete data.
    return file->finish(ops.fsync(file->fd()) == 0 ? 0 : errno);
}

Status write_file_atomic_with_mode(const std::string& target, std::span<const std::uint8_t> bytes,
                                   mode_t mode, FileOps& ops) {
    auto file = AtomicFileWrite::begin(target, bytes, ops);
    if (!file) return fail(file);
    return file->finish(ops.fsync(file->fd()) == 0 ? 0 : errno, mode);
}

Status write_file_atomic_at(int dir_fd, const std::string& name,
                            std::span<const std::uint8_t> bytes, FileOps& ops) {
    const std::string temp =
        atomic_temp_name(lossy_utf8(name), static_cast<long>(getpid()), now_stamp());
    const int fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return error(last_sys_error_text());
    struct ::stat st {};
    // Flag 0 follows a link, so the bits come from the file it points to, although renameat below
    // replaces the link itself.
    if (::fstatat(dir_fd, name.c_str(), &st, 0) == 0) ::fchmod(fd, st.st_mode & 07777);
    // The first error is kept in e and stops the later steps, except the close, which runs
    // regardless.
    int e = write_all(fd, bytes, ops);
    if (e == 0 && ops.fsync(fd) != 0) e = errno;
    if (::close(fd) != 0 && e == 0) e = errno;
    if (e == 0 && ::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) e = errno;
    if (e == 0) return {};
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return error(sys_error_text(e));
}

} // namespace vexil
