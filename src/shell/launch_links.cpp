/*
 * Keeps links given at start-up out of the process list by running the program a second time. The
 * first run, in hide_launch_links, moves the allowed links from argv into a file named after a
 * random token and executes the program with that token. The second run, in collect_launch_links,
 * turns the token back into the file path, reads and deletes the file and checks each line again.
 * Both runs build the path with launch_dir and launch_file_path, so they must see the same
 * XDG_RUNTIME_DIR.
 */
#include "shell/launch_links.hpp"

#include "base/file_ops.hpp"
#include "base/random.hpp"
#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "shell/app_dirs.hpp"
#include "shell/utf8_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexil::shell {

namespace {

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool has_control_char(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // U+0080 to U+009F are encoded as C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// Lines end at "\n", which goes together with one "\r" before it; a final "\n" starts no
// further line, and a last line without "\n" keeps its "\r".
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        // Empty lines in the middle are kept: "a\n\nb" gives "a", "" and "b". collect_launch_links
        // later drops the empty one, as it is no allowed link.
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.emplace_back(text);
            break;
        }
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        text.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace

std::string_view web_app_origin() {
    return VEXIL_WEB_APP_ORIGIN;
}

bool is_allowed_link(std::string_view text) {
    // Refusing control characters also keeps "\n" out of every link, which write_launch_file
    // relies on when it uses "\n" as the separator.
    if (text.size() > kMaxLinkBytes || has_control_char(text) || !is_valid_utf8(text)) return false;
    std::string lower(text);
    // Only ASCII letters are lowered, whatever the locale, and only in the copy used for
    // comparison.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (lower.starts_with(std::string(kLinkScheme) + ":")) return true;
    // The added "/" ends the host part, so a longer host name that merely begins with the origin's
    // text does not match.
    return lower.starts_with(std::string(web_app_origin()) + "/");
}

std::optional<fs::path> launch_dir(const Environment& env) {
    auto value = env.get("XDG_RUNTIME_DIR");
    // The empty value is ruled out before the first character is read.
    if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
    if (!is_folder(*value)) return std::nullopt;
    return fs::path(*value);
}

std::string launch_token(const unsigned char (&bytes)[16]) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token(kTokenPrefix);
    for (unsigned char b : bytes) {
        // High half first: the byte 0xA7 gives "a7".
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

bool is_launch_token(std::string_view arg) {
    // The prefix has 16 characters, so a token has exactly 48. As only hex digits may follow, a
    // token from the command line cannot bring a "/" into the file name.
    if (arg.size() != kTokenPrefix.size() + 32 || !arg.starts_with(kTokenPrefix)) return false;
    for (char c : arg.substr(kTokenPrefix.size()))
        if (!is_lower_hex(c)) return false;
    return true;
}

fs::path launch_file_path(const fs::path& dir, std::string_view token) {
    // The token must start with the prefix, as is_launch_token checks; substr throws when the
    // token is shorter than that.
    return dir / (std::string(kLaunchFilePrefix) + std::string(token.substr(kTokenPrefix.size())));
}

Status write_launch_file(const fs::path& path, const std::vector<std::string>& links) {
    std::string content;
    for (std::size_t i = 0; i < links.size(); ++i) {
        if (i > 0) content += '\n';
        content += links[i];
    }
    // O_EXCL makes the call fail when anything already has this name, a symbolic link included.
    // Mode 0600 leaves the links readable to the user alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Saved first, because unlink may overwrite errno.
        const int err = errno;
        ::unlink(path.c_str());
        return error(sys_error_text(err));
    }
    const int err = write_all(fd, content);
    ::close(fd);
    if (err != 0) {
        ::unlink(path.c_str());
        return error(sys_error_text(err));
    }
    return {};
}

std::vector<std::string> relaunch_arguments(const std::vector<std::string>& argv,
                                            std::string_view token) {
    std::vector<std::string> out;
    // argv[0] is kept untested as the program name. For example, "vexil", "thevexil:a", "-v"
    // becomes "vexil", "-v" and the token.
    for (std::size_t i = 0; i < argv.size(); ++i)
        if (i == 0 || !is_allowed_link(argv[i])) out.push_back(argv[i]);
    out.emplace_back(token);
    return out;
}

int exec_self(const std::vector<std::string>& args) {
    std::vector<char*> raw;
    for (const std::string& a : args)
        raw.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the array by this null. The pointers refer to the strings in args,
    // which outlive the call, and /proc/self/exe names the running binary whatever argv[0] says.
    raw.push_back(nullptr);
    ::execv("/proc/self/exe", raw.data());
    return errno;
}

void hide_launch_links(const std::vector<std::string>& argv, const Environment& env,
                       std::ostream& err, const ExecFn& exec) {
    std::vector<std::string> links;
    for (std::size_t i = 1; i < argv.size(); ++i)
        if (is_allowed_link(argv[i])) links.push_back(argv[i]);
    // This also ends the cycle: after the re-execution argv holds a token, which begins with
    // "thevexil-launch:" and not "thevexil:", so no link is found and start-up goes on.
    if (links.empty()) return;
    const auto dir = launch_dir(env);
    if (!dir) return;
    unsigned char bytes[16];
    random_bytes(bytes, sizeof bytes);
    const std::string token = launch_token(bytes);
    const fs::path file = launch_file_path(*dir, token);
    // Without the file the links would be lost in the new process, so the program carries on with
    // its original arguments.
    if (!write_launch_file(file, links)) return;

    const int e = exec(relaunch_arguments(argv, token));
    // Reached only when exec has failed. No new process will read the file, so it is removed, and
    // the caller continues with argv unchanged.
    err << "could not hide the lesson link from the process list: " << sys_error_text(e) << "\n";
    ::unlink(file.c_str());
}

std::vector<std::string> collect_launch_links(const std::vector<std::string>& args,
                                              const Environment& env) {
    std::vector<std::string> out;
    // Lines from a file and plain arguments pass through the same check. Duplicates are compared
    // byte for byte, so links that differ only in case are both kept.
    const auto add = [&out](std::string candidate) {
        if (!is_allowed_link(candidate)) return;
        for (const std::string& seen : out)
            if (seen == candidate) return;
        out.push_back(std::move(candidate));
    };
    for (const std::string& arg : args) {
        if (!is_launch_token(arg)) {
            add(arg);
            continue;
        }
        const auto dir = launch_dir(env);
        // A token whose folder is gone is dropped; it is not tried as a link.
        if (!dir) continue;
        // The file is removed whether or not it could be read, so a token yields its links at most
        // once.
        const fs::path file = launch_file_path(*dir, arg);
        // A missing, unreadable or ill-formed file counts as empty.
        const std::string text = read_utf8_file(file).value_or("");
        ::unlink(file.c_str());
        for (std::string& line : split_lines(text))
            add(std::move(line));
    }
    return out;
}

} // namespace vexil::shell
