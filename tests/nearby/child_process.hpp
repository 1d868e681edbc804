// A program run by a test with pipes to its standard input and output, read line by line with
// a time limit. The destructor closes its input, gives it a moment to finish and then kills
// it, so that no child outlives its test.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vexil::nearby::testing {

class ChildProcess {
public:
    // argv[0] is the program's path; env is the whole environment.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running() const { return pid_ > 0; }
    bool write_line(const std::string& line);
    // The next line of output, without its end; none at the end of output or after timeout.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Closes the child's input, waits up to timeout for it to end, then kills it. Gives its
    // exit status, or -1 when it had to be killed or did not end normally.
    int finish(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

} // namespace vexil::nearby::testing
