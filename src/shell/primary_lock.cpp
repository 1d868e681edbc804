#include "shell/primary_lock.hpp"

#include "shell/data_reset.hpp"
#include "shell/launch_links.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vexil::shell {

PrimaryLock::~PrimaryLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<PrimaryLock> claim_primary_lock(std::string_view identifier, const Environment& env) {
    const std::string name = "vexil-" + std::string(identifier);
    const auto runtime = launch_dir(env);
    const fs::path path =
        runtime ? *runtime / (name + ".lock")
                : system_temp_dir(env) / (name + "-" + std::to_string(::geteuid()) + ".lock");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return PrimaryLock(fd);
}

} // namespace vexil::shell
