// A link inside a folder whose real target lies deeper than PATH_MAX: the C library's realpath
// and a plain lstat of the resolved path give up on it (ENAMETOOLONG), while the kernel follows
// it, as every link text on the way stays short. At the bottom, "out" leads to a chosen target,
// so a scope check that falls back to the unresolved text admits a path that reaches there.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vexil::testing {

class DeepLink {
public:
    // Makes folder/"deep-link" -> A/l2 and A/l2 -> A/B, with A and B chains of folders of about
    // 3000 bytes each, and B/out -> target.
    DeepLink(const std::filesystem::path& folder, const std::filesystem::path& target)
        : folder_(folder) {
        const int top = open_dir(AT_FDCWD, folder.c_str());
        const int a = make_chain(top);
        const int b = make_chain(a);
        bool ok = ::symlinkat(target.c_str(), b, "out") == 0 &&
                  ::symlinkat(chain_text().c_str(), a, "l2") == 0 &&
                  ::symlinkat((chain_text() + "/l2").c_str(), top, "deep-link") == 0;
        ::close(b);
        ::close(a);
        ::close(top);
        if (!ok) throw std::runtime_error("cannot make the deep link");
    }
    ~DeepLink() {
        const int top = ::open(folder_.c_str(), O_DIRECTORY | O_CLOEXEC);
        if (top < 0) return;
        remove_at(top, "deep-link");
        remove_at(top, component().c_str());
        ::close(top);
    }
    DeepLink(const DeepLink&) = delete;
    DeepLink& operator=(const DeepLink&) = delete;

    // folder/deep-link/out: a short path text that reaches the target through the chain.
    std::string through() const { return (folder_ / "deep-link" / "out").string(); }

private:
    static constexpr int kLevels = 12;

    static std::string component() { return std::string(250, 'd'); }
    static std::string chain_text() {
        std::string text = component();
        for (int i = 1; i < kLevels; ++i)
            text += "/" + component();
        return text;
    }
    static int open_dir(int at, const char* name) {
        const int fd = ::openat(at, name, O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot open a folder of the deep link");
        return fd;
    }
    // Makes the chain below at, reached by descriptors only; answers its bottom.
    static int make_chain(int at) {
        int fd = ::dup(at);
        for (int i = 0; i < kLevels; ++i) {
            ::mkdirat(fd, component().c_str(), 0700);
            const int next = open_dir(fd, component().c_str());
            ::close(fd);
            fd = next;
        }
        return fd;
    }
    // Removes name below at with everything in it, by descriptors (the paths are too long).
    static void remove_at(int at, const char* name) {
        struct stat st {};
        if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (!S_ISDIR(st.st_mode)) {
            ::unlinkat(at, name, 0);
            return;
        }
        const int fd = ::openat(at, name, O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd)) {
            while (const dirent* e = ::readdir(dir)) {
                const std::string entry = e->d_name;
                if (entry != "." && entry != "..") remove_at(fd, entry.c_str());
            }
            ::closedir(dir);
        }
        ::unlinkat(at, name, AT_REMOVEDIR);
    }

    std::filesystem::path folder_;
};

} // namespace vexil::testing
