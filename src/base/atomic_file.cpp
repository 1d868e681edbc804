#include "base/atomic_file.hpp"

#include "base/path_parts.hpp"
#include "base/sys_error.hpp"

#include <cerrno>
#include <ctime>
#include <optional>
#include <fcntl.h>
#include <unistd.h>

namespace vexil {

namespace {

// mkdir -p with 0777 before the umask; an existing folder counts as success.
int create_dirs(FileOps& ops, const std::string& dir) {
    struct ::stat st {};
    if (ops.stat(dir, &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const PathParts parts = split_path(dir);
    if (parts.has_parent && !parts.parent.empty()) {
        if (int e = create_dirs(ops, parts.parent)) return e;
    }
    if (ops.mkdir(dir, 0777) == 0) return 0;
    const int e = errno;
    if (e == EEXIST && ops.stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return e;
}

std::string now_stamp() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0) return "0";
    const unsigned __int128 ns = static_cast<unsigned __int128>(ts.tv_sec) * 1000000000u +
                                 static_cast<unsigned __int128>(ts.tv_nsec);
    return std::to_string(static_cast<unsigned long long>(ns));
}

} // namespace

std::string lossy_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
    while (i < in.size()) {
        const unsigned char c = byte(i);
        std::size_t len = 0;
        std::uint32_t min = 0;
        if (c < 0x80)
            len = 1;
        else if ((c & 0xE0) == 0xC0)
            len = 2, min = 0x80;
        else if ((c & 0xF0) == 0xE0)
            len = 3, min = 0x800;
        else if ((c & 0xF8) == 0xF0)
            len = 4, min = 0x10000;
        bool valid = len != 0 && i + len <= in.size();
        std::uint32_t cp = len == 1 ? c : (c & (0x7F >> len));
        for (std::size_t k = 1; valid && k < len; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (byte(i + k) & 0x3F);
        }
        if (valid && len > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (valid) {
            out.append(in.substr(i, len));
            i += len;
            continue;
        }
        // One replacement for the longest prefix of a sequence that could still have been valid.
        out += "\xEF\xBF\xBD";
        std::size_t skip = 1;
        if (len > 1) {
            while (skip < len && i + skip < in.size() && (byte(i + skip) & 0xC0) == 0x80)
                ++skip;
        }
        i += skip;
    }
    return out;
}

std::string atomic_temp_name(const std::string& final_name, long pid, const std::string& stamp) {
    const std::string suffix = "." + std::to_string(pid) + "." + stamp + ".vexil-tmp";
    const std::size_t limit = suffix.size() > 254 ? 0 : 254 - suffix.size();
    std::size_t cut = final_name.size();
    if (cut > limit) {
        cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(final_name[cut]) & 0xC0) == 0x80)
            --cut;
    }
    return "." + final_name.substr(0, cut) + suffix;
}

namespace {

// Without mode, the new file takes the old file's permission bits when there is one.
Status replace_file(const std::string& target, std::span<const std::uint8_t> bytes,
                    std::optional<mode_t> mode, FileOps& ops) {
    const PathParts parts = split_path(target);
    const std::string parent = parts.has_parent ? parts.parent : ".";
    if (!parent.empty()) {
        struct ::stat st {};
        if (ops.stat(parent, &st) != 0) {
            if (int e = create_dirs(ops, parent)) return error(sys_error_text(e));
        }
    }

    const std::string name = parts.has_name ? lossy_utf8(parts.name) : "file";
    const std::string temp_name = atomic_temp_name(name, static_cast<long>(getpid()), now_stamp());
    const std::string temp = join_path(parent, temp_name);

    // Exclusive: a name that exists already belongs to another writer and is left alone.
    const int fd = ops.open(temp, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return error(last_sys_error_text());

    const auto fail = [&](int e, bool open) {
        if (open) ops.close(fd);
        ops.unlink(temp);
        return error(sys_error_text(e));
    };

    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ops.write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno, true);
        }
        if (n == 0) return fail(EIO, true);
        done += static_cast<std::size_t>(n);
    }
    if (ops.fsync(fd) != 0) return fail(errno, true);
    if (ops.close(fd) != 0) return fail(errno, false);

    struct ::stat st {};
    if (mode) {
        if (ops.chmod(temp, *mode) != 0) return fail(errno, false);
    } else if (ops.stat(target, &st) == 0) {
        ops.chmod(temp, st.st_mode & 07777);
    }

    if (ops.rename(temp, target) != 0) return fail(errno, false);
    return {};
}

} // namespace

Status write_file_atomic(const std::string& target, std::span<const std::uint8_t> bytes,
                         FileOps& ops) {
    return replace_file(target, bytes, std::nullopt, ops);
}

Status write_file_atomic_with_mode(const std::string& target, std::span<const std::uint8_t> bytes,
                                   mode_t mode, FileOps& ops) {
    return replace_file(target, bytes, mode, ops);
}

} // namespace vexil
