/*
 * Finds programs on a search path and starts them through posix_spawn. A setup is translated into
 * spawn attributes and file actions, which the child applies before the program runs, so this
 * process's own folder, signals and streams stay as they are. Both starters that take plain
 * arguments share one helper, which builds argv and opens /dev/null when asked; one of them then
 * waits and turns the wait status into a result.
 */
#include "base/spawn.hpp"

#include "base/sys_error.hpp"

#include <cerrno>
#include <csignal>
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
    // A name with a slash is already a path, so it is not looked up.
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = search_path.find(':', start);
        // Without a further colon the count is huge and substr cuts it at the end. After a
        // trailing colon start equals the size, which substr still accepts, giving one last empty
        // folder.
        const std::string_view folder = search_path.substr(start, colon - start);
        const std::filesystem::path candidate =
            std::filesystem::path(folder.empty() ? "." : std::string(folder)) / std::string(name);
        struct stat st {};
        // The access check alone would accept a folder that may be searched, hence the test for a
        // regular file. stat follows links, so a link to a program counts.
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
    // The pointers lead into texts, which must stay alive and unchanged for as long as they are
    // used.
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const std::string& t : texts)
        out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
class SpawnObjects {
public:
    SpawnObjects() {
        ::posix_spawnattr_init(&attr_);
        ::posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnObjects() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attr_);
    }
    // A copy would make two destructors destroy the same objects.
    SpawnObjects(const SpawnObjects&) = delete;
    SpawnObjects& operator=(const SpawnObjects&) = delete;

    posix_spawnattr_t* attr() { return &attr_; }
    posix_spawn_file_actions_t* actions() { return &actions_; }

private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

// Fills objects from setup; gives 0 or the error number of the step that failed.
int prepare(SpawnObjects& objects, const SpawnSetup& setup) {
    short flags = 0;
    if (setup.new_process_group) flags |= POSIX_SPAWN_SETPGROUP;
    if (setup.default_signals) flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    int rc = ::posix_spawnattr_setflags(objects.attr(), flags);
    if (rc == 0 && setup.new_process_group) rc = ::posix_spawnattr_setpgroup(objects.attr(), 0);
    if (rc == 0 && setup.default_signals) {
        sigset_t none;
        sigset_t defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        // Starting a program resets handled signals by itself but leaves ignored ones ignored, so
        // SIGPIPE has to be named.
        sigaddset(&defaults, SIGPIPE);
        rc = ::posix_spawnattr_setsigdefault(objects.attr(), &defaults);
        if (rc == 0) rc = ::posix_spawnattr_setsigmask(objects.attr(), &none);
    }
    // dup2 clears close-on-exec on the standard streams only.
    const int streams[] = {setup.in, setup.out, setup.err};
    for (int target = 0; target < 3 && rc == 0; ++target)
        if (streams[target] >= 0)
            rc = ::posix_spawn_file_actions_adddup2(objects.actions(), streams[target], target);
    // Changing the folder in the child leaves it alone for the other threads of this process.
    if (rc == 0 && !setup.cwd.empty())
        rc = ::posix_spawn_file_actions_addchdir_np(objects.actions(), setup.cwd.c_str());
    // A descriptor that a library opened without close-on-exec stays behind too.
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(objects.actions(), 3);
    return rc;
}

} // namespace

Result<pid_t> spawn_program(const std::filesystem::path& program,
                            const std::vector<std::string>& argv, const SpawnSetup& setup) {
    SpawnObjects objects;
    if (const int rc = prepare(objects, setup); rc != 0) return error(sys_error_text(rc));
    std::vector<char*> args = c_strings(argv);
    std::vector<char*> env;
    // An env that is set but empty still yields the closing null, so the child gets an empty
    // environment; only an unset one falls back to environ below.
    if (setup.env) env = c_strings(*setup.env);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), objects.actions(), objects.attr(),
                                 args.data(), setup.env ? env.data() : environ);
    // posix_spawn returns its error number, so errno is not consulted.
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
    // The child works on its own duplicate, so this one is closed whether or not the start
    // succeeded.
    if (setup.in >= 0) ::close(setup.in);
    return pid;
}

} // namespace

Result<int> run_and_wait(const std::filesystem::path& program,
                         const std::vector<std::string>& args) {
    auto pid = start(program, program.filename().string(), args, false);
    if (!pid) return fail(pid);
    int status = 0;
    while (::waitpid(*pid, &status, 0) < 0) {
        // A signal handled during the wait gives EINTR with the child not yet reaped, so the wait
        // is repeated.
        if (errno != EINTR) return error(last_sys_error_text());
    }
    // With no options given, waitpid does not report stopped children, so a status that is not an
    // exit means death by signal: exit code 3 gives 3, SIGKILL gives "terminated by signal 9".
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return error("terminated by signal " + std::to_string(WTERMSIG(status)));
}

Status start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    auto pid = start(program, program.string(), args, true);
    if (!pid) return fail(pid);
    return {};
}

} // namespace vexil
