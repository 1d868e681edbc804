/*
 * Reads whole files and replaces an output only when its bytes would change. A replacement is
 * written to a temporary file beside the output and then renamed over it, so the old content stays
 * in place until the new one is complete. Failures are thrown with the system's error and the path
 * the caller gave, never the temporary name.
 */
#include "tools/file_bytes.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace vexil::tools {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Closes the descriptor when the scope ends, also when a failure leaves it.
class OpenFile {
public:
    OpenFile(const fs::path& path, int flags)
        : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0666)) {}
    // A copy would close the same descriptor a second time, perhaps after its number had been
    // given to another file.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    int fd() const { return fd_; }
    // Closes now, answering close's result; the destructor then does nothing.
    int close() { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

// False with errno set when a write fails.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // write may take fewer bytes than offered: if 60 of 100 are taken, the next round offers
        // the other 40.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool holds(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    // A missing file ends here through ec, and a different size spares reading the content.
    if (ec || size != bytes.size()) return false;
    try {
        return read_file_bytes(path) == bytes;
    } catch (const std::system_error&) {
        return false; // the replacement below reports what is wrong with the file
    }
}

} // namespace

std::string read_file_bytes(const fs::path& path) {
    OpenFile file(path, O_RDONLY);
    if (file.fd() < 0) throw_errno("cannot read " + path.string());
    struct ::stat st {};
    if (::fstat(file.fd(), &st) != 0) throw_errno("cannot read " + path.string());
    std::string out;
    // The size only saves reallocations; the loop reads until read answers 0, so a file that has
    // grown since is still read to its end.
    out.reserve(static_cast<std::size_t>(st.st_size));
    char piece[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file.fd(), piece, sizeof piece);
        if (n == 0) return out;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_errno("cannot read " + path.string());
        out.append(piece, static_cast<std::size_t>(n));
    }
}

bool replace_if_changed(const fs::path& path, std::string_view bytes) {
    if (holds(path, bytes)) return false;
    fs::path temporary = path;
    // Being in the same folder keeps the rename within one file system, and the process id keeps
    // two generators running at once from sharing a temporary file.
    temporary += "." + std::to_string(::getpid()) + ".tmp";
    const auto fail = [&] {
        // unlink may overwrite errno, for instance when the temporary file was never created, so
        // the first error is saved and put back for the message.
        const int e = errno;
        ::unlink(temporary.c_str());
        errno = e;
        throw_errno("cannot write " + path.string());
    };
    OpenFile file(temporary, O_WRONLY | O_CREAT | O_TRUNC);
    // close is checked before the rename because some file systems report a failed write only
    // then.
    if (file.fd() < 0 || !write_all(file.fd(), bytes) || file.close() != 0) fail();
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail();
    return true;
}

} // namespace vexil::tools
