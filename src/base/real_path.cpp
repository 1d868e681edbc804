#include "base/real_path.hpp"

#include "base/sys_error.hpp"

#include <cerrno>
#include <deque>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vexil {

namespace {

constexpr int kMaxLinks = 40; // the kernel's own limit for one lookup

std::deque<std::string> components(const fs::path& p) {
    std::deque<std::string> out;
    for (const auto& c : p.relative_path())
        out.push_back(c.string());
    return out;
}

// The link's target text, or nothing when it cannot be read.
bool read_link(const fs::path& link, std::string& target) {
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < buf.size()) {
            target.assign(buf.data(), static_cast<std::size_t>(n));
            return true;
        }
        buf.resize(buf.size() * 2);
    }
}

// Only an entry that is not there lets the rest be taken as written: it holds no link then. Any
// other failure (too long, no permission, an I/O error) leaves unknown where the kernel would
// lead, and the path is refused rather than guessed.
bool absent(int error_number) {
    return error_number == ENOENT || error_number == ENOTDIR;
}

} // namespace

Result<fs::path> resolve_real_path(std::string_view text, FinalLink final_link) {
    fs::path start(text);
    if (start.is_relative()) {
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        if (ec) return error(sys_error_text(ec.value()));
        start = cwd / start;
    }
    std::deque<std::string> todo = components(start);
    fs::path out = "/";
    bool missing = false; // once a component is missing, the rest is only written down
    int links = 0;
    while (!todo.empty()) {
        std::string c = std::move(todo.front());
        todo.pop_front();
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            out = out.parent_path();
            // Back in a folder that exists, links in what follows lead where they lead again.
            struct stat st {};
            if (missing && ::lstat(out.c_str(), &st) != 0) {
                if (!absent(errno)) return error(sys_error_text(errno));
            } else {
                missing = false;
            }
            continue;
        }
        fs::path next = out / c;
        struct stat st {};
        if (!missing && ::lstat(next.c_str(), &st) != 0) {
            if (!absent(errno)) return error(sys_error_text(errno));
            missing = true;
        }
        const bool follow = !todo.empty() || final_link == FinalLink::follow;
        std::string target;
        if (!missing && S_ISLNK(st.st_mode) && follow) {
            if (!read_link(next, target)) return error(sys_error_text(errno));
            if (++links > kMaxLinks) return error(sys_error_text(ELOOP));
            fs::path t(target);
            std::deque<std::string> more = components(t);
            todo.insert(todo.begin(), more.begin(), more.end());
            if (t.is_absolute()) out = "/";
            continue;
        }
        out = std::move(next);
    }
    return out;
}

bool path_within(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (const auto& f : folder) {
        if (f.empty()) continue; // a trailing separator
        if (p == path.end() || *p != f) return false;
        ++p;
    }
    return true;
}

} // namespace vexil
