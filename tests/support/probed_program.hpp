// Runs a window program as a child process with the page probe loaded into it
// (support/page_probe_module.cpp): a home, data, configuration, cache and runtime folders of its
// own, the display and session bus of this process, and pipes to the probe. The caller reads
// when the page has loaded and runs page script through the probe. Main thread only.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "support/eventually.hpp"
#include "support/line_reader.hpp"
#include "support/piped_child.hpp"

extern char** environ;

namespace vexil::testing {

// The folders a launched program uses instead of the user's (and instead of the shared
// temporary folder).
struct PrivateHome {
    std::filesystem::path home;

    std::filesystem::path runtime_dir() const { return home / "run"; }

    // Creates the folders (the runtime folder private to the user, as the XDG rules want it).
    void create() const {
        for (const char* folder : {"data", "config", "cache", "run", "tmp"})
            std::filesystem::create_directories(home / folder);
        ::chmod(runtime_dir().c_str(), 0700);
    }

    // This process's environment with the program's folders in place of the user's.
    std::vector<std::string> environment() const {
        static constexpr std::string_view kReplaced[] = {
            "HOME=",   "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_RUNTIME_DIR=",
            "TMPDIR=", "GTK_MODULES="};
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            bool replaced = false;
            for (std::string_view name : kReplaced)
                replaced = replaced || entry.starts_with(name);
            if (!replaced) env.emplace_back(entry);
        }
        env.push_back("HOME=" + home.string());
        env.push_back("XDG_DATA_HOME=" + (home / "data").string());
        env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
        env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
        env.push_back("XDG_RUNTIME_DIR=" + runtime_dir().string());
        env.push_back("TMPDIR=" + (home / "tmp").string());
        return env;
    }
};

class ProbedProgram {
public:
    // Starts args[0] with args in cwd with exactly env, the probe at probe_path loaded.
    ProbedProgram(const std::vector<std::string>& args, std::vector<std::string> env,
                  const std::filesystem::path& cwd, const std::string& probe_path) {
        env.push_back("GTK_MODULES=" + probe_path);
        PipedChild child =
            spawn_piped(args.at(0), args, SpawnSetup{.env = std::move(env), .cwd = cwd});
        if (child.pid < 0)
            throw std::runtime_error("could not start " + args[0] + ": " + child.error);
        pid_ = child.pid;
        to_child_ = child.in;
        from_child_ = LineReader(child.out);
    }

    ~ProbedProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            (void)wait_exit();
        }
        ::close(to_child_);
    }

    ProbedProgram(const ProbedProgram&) = delete;
    ProbedProgram& operator=(const ProbedProgram&) = delete;

    pid_t pid() const { return pid_; }

    // The CLOCK_MONOTONIC time at which a page of the application origin finished loading.
    long long wait_loaded(std::string_view origin_prefix = "app://localhost/") {
        for (;;) {
            const std::string line = read_line();
            if (!line.starts_with("loaded ")) continue;
            const std::size_t space = line.find(' ', 7);
            if (line.compare(space + 1, origin_prefix.size(), origin_prefix) == 0)
                return std::stoll(line.substr(7, space - 7));
        }
    }

    // Runs body (one line) as the body of an async function in the page; gives its result.
    Json eval(const std::string& body) {
        send(body);
        for (;;) {
            const std::string reply = read_line();
            if (reply.starts_with("result ")) return *parse_json(reply.substr(7));
            if (reply.starts_with("error "))
                throw std::runtime_error("page script: " + reply.substr(6));
        }
    }

    // Runs body (one line) in the page without waiting for its result: for script that ends
    // the program.
    void send(const std::string& body) {
        const std::string line = body + "\n";
        if (::write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("could not write to the probe");
    }

    // Every line still to come on the program's output, until the program and every process
    // that shares its output have closed it.
    std::vector<std::string> lines_to_end() {
        std::vector<std::string> lines;
        while (auto line = next_line())
            lines.push_back(std::move(*line));
        return lines;
    }

    // Waits for the program to end; gives its exit status, or -1 when a signal ended it.
    int wait_exit() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The program's argument list as the kernel shows it to other processes.
    std::vector<std::string> visible_arguments() const {
        std::vector<std::string> args;
        FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/cmdline").c_str(), "rb");
        if (f == nullptr) return args;
        std::string arg;
        for (int c; (c = std::fgetc(f)) != EOF;) {
            if (c != 0) {
                arg.push_back(static_cast<char>(c));
                continue;
            }
            args.push_back(arg);
            arg.clear();
        }
        std::fclose(f);
        return args;
    }

private:
    // The next line from the probe; throws when the program ends first or nothing comes within
    // the test's patience.
    std::string read_line() {
        auto line = next_line();
        if (!line) throw std::runtime_error("the program ended before the probe answered");
        return std::move(*line);
    }

    // The next line, or none when the output has closed (a last line without its end is
    // dropped); throws when nothing comes within the test's patience.
    std::optional<std::string> next_line() {
        auto line = from_child_.next(patience_deadline());
        if (!line && !from_child_.closed()) throw std::runtime_error("the probe stayed silent");
        return line;
    }

    pid_t pid_ = -1;
    int to_child_ = -1;
    LineReader from_child_;
};

} // namespace vexil::testing
