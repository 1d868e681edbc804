// Runs the headless command runner (vexil-invoke) as a separate process with an environment the
// test chooses, feeds it request lines and collects its answer lines, in order.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "base/json.hpp"
#include "base/spawn.hpp"
#include "base/unique_fd.hpp"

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
    const UniqueFd input(::open(in.c_str(), O_RDONLY | O_CLOEXEC));
    const UniqueFd output(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!input || !output) throw std::runtime_error("could not open " + in + " or " + out);
    SpawnSetup setup;
    setup.in = input.get();
    setup.out = output.get();
    setup.env = env;
    const auto pid = spawn_program(program, {program}, setup);
    if (!pid) throw std::runtime_error("could not start " + program + ": " + pid.error());
    int status = 0;
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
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
