// Runs the headless command runner (vexil-invoke) as a separate process with an environment the
// test chooses, feeds it request lines and collects its answer lines, in order.
#pragma once

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "base/json.hpp"

namespace vexil::testing {

// Runs program with exactly env as its environment, requests as its standard input (one line
// each) and gives the parsed lines of its standard output. work is a folder for the two files.
inline std::vector<Json> run_invoke(const std::string& program, const std::vector<std::string>& env,
                                    const std::vector<Json>& requests,
                                    const std::filesystem::path& work) {
    const std::string in = (work / "invoke-in.txt").string();
    const std::string out = (work / "invoke-out.txt").string();
    {
        std::ofstream f(in);
        for (const Json& r : requests)
            f << dump_json(r) << "\n";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("could not start " + program);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(program + " did not exit cleanly");
    std::vector<Json> lines;
    std::ifstream f(out);
    for (std::string line; std::getline(f, line);)
        lines.push_back(*parse_json(line));
    return lines;
}

} // namespace vexil::testing
