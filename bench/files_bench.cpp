// File service benchmarks, each against a peer measured in the same run:
//  - write_file_bytes of 64 MiB through the command table against write + fsync + rename of the
//    same bytes done directly (goal: a ratio of at least 0.9);
//  - read_dir of a 100 000-entry folder through the command table against "ls -f" of the folder
//    plus a stat of each entry the listing keeps.
// Usage: files_bench [folder]  (default: the current folder; use a real disk, not tmpfs).
// Each figure is the median of several rounds, run alternately (the order flipped every round)
// after a warm-up, the ratio the median of the per-round ratios with its spread.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "files/file_commands.hpp"
#include "files/path_scope.hpp"
#include "paired_rounds.hpp"
#include "support/command_harness.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vexil;
using Clock = std::chrono::steady_clock;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "files_bench: %s failed\n", what);
        std::exit(1);
    }
}

// The peer of write_file_bytes: the same bytes written, fsynced and renamed into place.
void write_directly(const std::string& target, const Bytes& bytes) {
    const std::string temp = target + ".peer-tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    check(fd >= 0, "open");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        check(n > 0, "write");
        done += static_cast<std::size_t>(n);
    }
    check(::fsync(fd) == 0, "fsync");
    ::close(fd);
    check(::rename(temp.c_str(), target.c_str()) == 0, "rename");
}

// The peer of read_dir: "ls -f" of the folder read through a pipe, then a stat of each kept
// entry.
void list_with_ls(const std::string& dir, const std::vector<std::string>& kept) {
    int pipe_fds[2];
    check(::pipe2(pipe_fds, O_CLOEXEC) == 0, "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    const char* argv[] = {"ls", "-f", dir.c_str(), nullptr};
    pid_t pid = 0;
    check(posix_spawnp(&pid, "ls", &actions, nullptr, const_cast<char**>(argv), environ) == 0,
          "spawn ls");
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string names;
    char buf[65536];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
        names.append(buf, n);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "ls");
    struct ::stat st {};
    for (const std::string& path : kept)
        check(::stat(path.c_str(), &st) == 0, "stat");
}

void bench_write(testing::CommandHarness& h, const std::string& dir) {
    const Bytes bytes(64u << 20, 0x5A);
    const auto body = std::make_shared<const Bytes>(bytes);
    const std::string target = dir + "/write-target.bin";
    const std::string peer_target = dir + "/write-peer.bin";
    auto through_command = [&] {
        CommandCall call;
        call.name = "write_file_bytes";
        call.payload = RawBody{body};
        call.headers = {{"x-path", target}};
        check(std::holds_alternative<Json>(h.call(std::move(call))), "write_file_bytes");
    };
    const auto r = bench::paired_rounds(
        7, [&] { return bench::seconds_of(through_command); },
        [&] { return bench::seconds_of([&] { write_directly(peer_target, bytes); }); });
    const double c = r.ours.median, d = r.peer.median;
    std::printf("write_file_bytes 64 MiB: command %.1f ms (%.0f MiB/s), direct write+fsync+rename "
                "%.1f ms (%.0f MiB/s), ratio direct/command %.3f [%.3f-%.3f] (goal >= 0.9), %s\n",
                c * 1e3, 64 / c, d * 1e3, 64 / d, 1 / r.ratio.median, 1 / r.ratio.high,
                1 / r.ratio.low, bench::load_text().c_str());
    fs::remove(target);
    fs::remove(peer_target);
}

void bench_read_dir(testing::CommandHarness& h, const std::string& dir) {
    const std::string listed = dir + "/listing";
    fs::create_directories(listed);
    for (int i = 0; i < 100000; ++i) {
        const std::string name = listed + "/Entry-" + std::to_string(i * 7919 % 100003) + ".txt";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        check(fd >= 0, "create entry");
        ::close(fd);
    }
    const Json first = testing::json_of(h.call("read_dir", Json{{"path", listed}}));
    check(first.size() == 5001, "read_dir size");
    std::vector<std::string> kept;
    for (std::size_t i = 0; i + 1 < first.size(); ++i)
        kept.push_back(first[i]["path"]);
    const auto r = bench::paired_rounds(
        7, [&] { return bench::seconds_of([&] {
                     h.call("read_dir", Json{{"path", listed}});
                 }); },
        [&] { return bench::seconds_of([&] { list_with_ls(listed, kept); }); });
    std::printf("read_dir of 100000 entries (5000 kept): command %.1f ms, ls -f + 5000 stats "
                "%.1f ms, ratio peer/command %.3f [%.3f-%.3f], %s\n",
                r.ours.median * 1e3, r.peer.median * 1e3, 1 / r.ratio.median, 1 / r.ratio.high,
                1 / r.ratio.low, bench::load_text().c_str());
    fs::remove_all(listed);
}

} // namespace

int main(int argc, char** argv) {
    const std::string base = fs::absolute(argc > 1 ? argv[1] : ".").string();
    const std::string dir = base + "/files-bench-" + std::to_string(::getpid());
    fs::create_directories(dir);
    testing::CommandHarness h;
    auto scope = std::make_shared<files::PathScope>();
    files::scope_allow_dir(*scope, dir);
    h.app().state().manage(scope);
    files::register_file_commands(h.table());
    bench_write(h, dir);
    bench_read_dir(h, dir);
    fs::remove_all(dir);
    return 0;
}
