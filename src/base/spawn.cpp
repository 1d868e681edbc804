#include "base/spawn.hpp"

#include "base/sys_error.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vexil {

std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::string_view search_path) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = search_path.find(':', start);
        const std::string_view folder = search_path.substr(start, colon - start);
        const std::filesystem::path candidate =
            std::filesystem::path(folder.empty() ? "." : std::string(folder)) / std::string(name);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        start = colon + 1;
    }
}

std::string search_path_from_environment() {
    const char* path = std::getenv("PATH");
    return path ? path : "";
}

namespace {

// The pointers execve takes: each text's, then a null.
std::vector<char*> c_strings(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const std::string& t : texts)
        out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

} // namespace

Result<pid_t> spawn_program(const std::filesystem::path& program,
                            const std::vector<std::string>& argv, const SpawnSetup& setup) {
    std::vector<char*> args = c_strings(argv);
    std::vector<char*> env;
    if (setup.env) env = c_strings(*setup.env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int streams[] = {setup.in, setup.out, setup.err};
    for (int target = 0; target < 3; ++target)
        if (streams[target] >= 0)
            posix_spawn_file_actions_adddup2(&actions, streams[target], target);
    if (!setup.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, setup.cwd.c_str());
    // A descriptor that a library opened without close-on-exec stays behind too.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(),
                                 setup.env ? env.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return error(sys_error_text(rc));
    return pid;
}

namespace {

// Starts program with argv[0] name and args; with stdin_null, standard input is /dev/null.
Result<pid_t> start(const std::filesystem::path& program, std::string name,
                    const std::vector<std::string>& args, bool stdin_null) {
    std::vector<std::string> argv{std::move(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnSetup setup;
    if (stdin_null) {
        setup.in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (setup.in < 0) return error(last_sys_error_text());
    }
    auto pid = spawn_program(program, argv, setup);
    if (setup.in >= 0) ::close(setup.in);
    return pid;
}

} // namespace

Result<int> run_and_wait(const std::filesystem::path& program,
                         const std::vector<std::string>& args) {
    const auto pid = start(program, program.filename().string(), args, false);
    if (!pid) return error(pid.error());
    int status = 0;
    while (::waitpid(*pid, &status, 0) < 0) {
        if (errno != EINTR) return error(last_sys_error_text());
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return error("terminated by signal " + std::to_string(WTERMSIG(status)));
}

Status start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    const auto pid = start(program, program.string(), args, true);
    if (!pid) return error(pid.error());
    return {};
}

} // namespace vexil
