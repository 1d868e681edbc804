// Running an external program without a shell: looked up on a search path, started with the
// caller's standard streams and no other descriptor (every descriptor of the program is
// close-on-exec), and waited for or left to run on its own. Thread-safe.
#pragma once

#include "base/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexil {

// The first executable regular file named name in the ":"-separated folders of search_path
// (an empty folder means the current one), or none.
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::string_view search_path);

// The PATH of this process ("" when unset).
std::string search_path_from_environment();

// Starts program with args (after argv[0], which is the program's file name) and waits for it.
// Gives its exit status, or an error when it could not be started or ended by a signal.
Result<int> run_and_wait(const std::filesystem::path& program,
                         const std::vector<std::string>& args);

// Starts program with args (argv[0] is the program's path) and standard input on /dev/null,
// in this process's group, and never waits for it. Gives the system error text when it could
// not be started.
Status start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

} // namespace vexil
