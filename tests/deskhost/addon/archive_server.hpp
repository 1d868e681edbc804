// The archive server of tests/fixtures/host_archive (serve_archive.py, whose file name picks
// the answer) on 127.0.0.1 on a port of its own, run by the given Python and stopped at the
// end; given a certificate and its key, it speaks https. Used by the download tests and the
// add-on install bench. Main thread only.
#pragma once

#include "base/spawn.hpp"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vexil::testing {

// A certificate and its key for the server's TLS.
struct TlsFiles {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

class ArchiveServer {
public:
    ArchiveServer(const std::string& python, const std::string& script,
                  const std::filesystem::path& archive, std::optional<TlsFiles> tls = std::nullopt)
        : scheme_(tls ? "https" : "http") {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        SpawnSetup setup;
        setup.out = fds[1];
        std::vector<std::string> args{python, script, archive.string()};
        if (tls) {
            args.push_back(tls->certificate.string());
            args.push_back(tls->key.string());
        }
        const auto pid = spawn_program(python, args, setup);
        ::close(fds[1]);
        if (!pid) {
            ::close(fds[0]);
            throw std::runtime_error("the archive server did not start: " + pid.error());
        }
        pid_ = *pid;
        std::string line;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(fds[0]);
        port_ = std::stoi(line);
    }
    ~ArchiveServer() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ArchiveServer(const ArchiveServer&) = delete;
    ArchiveServer& operator=(const ArchiveServer&) = delete;

    std::string origin() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

private:
    std::string scheme_;
    pid_t pid_ = 0;
    int port_ = 0;
};

} // namespace vexil::testing
