// Running an external program without a shell: looked up on a search path, started with the
// caller's standard streams and no other descriptor (every descriptor of the program is
// close-on-exec), and waited for or left to run on its own. Thread-safe.
#pragma once

#include "base/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vexil {

// The first executable regular file named name in the ":"-separated folders of search_path
// (an empty folder means the current one), or none.
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::string_view search_path);

// The PATH of this process ("" when unset).
std::string search_path_from_environment();

// What a program started by spawn_program gets as its standard streams and environment.
struct SpawnSetup {
    // The descriptors that become its standard input, output and error; -1 passes on this
    // process's own.
    int in = -1;
    int out = -1;
    int err = -1;
    // Its whole environment ("NAME=value" each); none passes on this process's.
    std::optional<std::vector<std::string>> env;
    // The folder it starts in (a relative program path is taken from there); empty keeps this
    // process's.
    std::filesystem::path cwd;
    // It leads a new process group (its process id is the group's), so that a signal to the
    // group reaches whatever it starts too; otherwise it joins this process's group.
    bool new_process_group = false;
    // It starts with no signal blocked and SIGPIPE, which this program ignores, at its default
    // action; otherwise it inherits the calling thread's mask and the ignored signals.
    bool default_signals = false;
};

// Starts program with argv (argv[0] as the program sees it) and setup, with no descriptor
// open but its standard streams, and never waits for it: the caller reaps it. Gives its process
// id, or the system error text when it could not be started (then no process was left behind).
Result<pid_t> spawn_program(const std::filesystem::path& program,
                            const std::vector<std::string>& argv, const SpawnSetup& setup = {});

// Starts program with args (after argv[0], which is the program's file name) and waits for it.
// Gives its exit status, or an error when it could not be started or ended by a signal.
Result<int> run_and_wait(const std::filesystem::path& program,
                         const std::vector<std::string>& args);

// Starts program with args (argv[0] is the program's path) and standard input on /dev/null,
// in this process's group, and never waits for it. Gives the system error text when it could
// not be started.
Status start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

} // namespace vexil
