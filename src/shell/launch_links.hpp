// Launch links: the allow rule for links handed to the program, the launch file through which
// the program hides them from the process list (it re-executes itself with a launch token in
// their place), and the collector that turns arguments back into links. Thread-safe, except
// hide_launch_links, which runs on the main thread before any other thread exists.
#pragma once

#include "base/result.hpp"
#include "shell/environment.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vexil::shell {

namespace fs = std::filesystem;

inline constexpr std::string_view kLinkScheme = "thevexil";
inline constexpr std::string_view kTokenPrefix = "thevexil-launch:";
inline constexpr std::string_view kLaunchFilePrefix = "vexil-launch-";
inline constexpr std::size_t kMaxLinkBytes = 8192;

// The https origin of the maker's web application (a build setting).
std::string_view web_app_origin();

// A link: at most 8192 bytes of UTF-8 without control characters (below U+0020, U+007F to
// U+009F) that begins, ASCII letters compared without case, with "thevexil:" or with the web-app
// origin and "/". The link itself is never altered.
bool is_allowed_link(std::string_view text);

// XDG_RUNTIME_DIR when it is set, absolute and names an existing folder (links followed).
std::optional<fs::path> launch_dir(const Environment& env);

// "thevexil-launch:" and the 32 lower-case hex digits of the 16 bytes.
std::string launch_token(const unsigned char (&bytes)[16]);

// True for "thevexil-launch:" followed by exactly 32 lower-case hex digits.
bool is_launch_token(std::string_view arg);

// The launch file a token names: launch directory + "vexil-launch-" + the token's digits.
fs::path launch_file_path(const fs::path& dir, std::string_view token);

// Creates the launch file (exclusive, not through a symbolic link, mode 0600) and writes the
// links joined by "\n" in one full write. On failure the path is removed again.
Status write_launch_file(const fs::path& path, const std::vector<std::string>& links);

// argv[0], the arguments that are not links in their order, then the token.
std::vector<std::string> relaunch_arguments(const std::vector<std::string>& argv,
                                            std::string_view token);

// Replaces the process image with args (argv[0] as the program name); returns only on failure,
// with the errno value.
using ExecFn = std::function<int(const std::vector<std::string>& args)>;
int exec_self(const std::vector<std::string>& args);

// Moves the allowed links of argv out into a launch file and re-executes the program with the
// token in their place. Returns when there is nothing to hide, when hiding is not possible
// (no launch directory, no random bytes, the file cannot be written), or when the execution
// fails; the last is reported on err and the file removed.
void hide_launch_links(const std::vector<std::string>& argv, const Environment& env,
                       std::ostream& err, const ExecFn& exec = exec_self);

// The links named by args (argv without argv[0]): each token's launch file is read once and
// deleted, its lines being the candidates; every other argument is its own candidate. Allowed
// candidates are kept once each, in first-seen order.
std::vector<std::string> collect_launch_links(const std::vector<std::string>& args,
                                              const Environment& env);

} // namespace vexil::shell
