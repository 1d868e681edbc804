// Installing a verified package: the AppImage replaced by a new file renamed over it, or a
// Debian or RPM package handed to its package tool through pkexec.
#include "plugins/updater.hpp"

#include "base/atomic_file.hpp"
#include "base/file_ops.hpp"
#include "base/spawn.hpp"
#include "base/sys_error.hpp"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace vexil::plugins {

namespace {

namespace fs = std::filesystem;

bool starts_with(const Bytes& bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// The package tool and its install option for the package's format, from its first bytes.
struct PackageTool {
    const char* name;
    const char* install;
    const char* suffix;
};

std::optional<PackageTool> package_tool_for(const Bytes& package) {
    if (starts_with(package, "!<arch>\ndebian-binary")) return PackageTool{"dpkg", "-i", ".deb"};
    if (starts_with(package, "\xed\xab\xee\xdb")) return PackageTool{"rpm", "-U", ".rpm"};
    return std::nullopt;
}

// The new AppImage takes the old one's name in one step; a failure before the rename leaves
// the old file as it was.
Status replace_app_image(const fs::path& target, const Bytes& package) {
    if (Status written = write_file_atomic_with_mode(target.string(), package, 0755); !written)
        return error("cannot replace " + target.string() + ": " + written.error());
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return {};
}

Status install_system_package(const UpdaterEnvironment& env, const Bytes& package) {
    const auto tool = package_tool_for(package);
    if (!tool) return error("the update package is neither a Debian nor an RPM package");
    const auto pkexec = find_program("pkexec", env.search_path);
    if (!pkexec) return error("pkexec is not installed");
    std::string path =
        (env.temp_dir / (std::string("vexil-update-XXXXXX") + tool->suffix)).string();
    const int fd = ::mkostemps(path.data(), static_cast<int>(std::string_view(tool->suffix).size()),
                               O_CLOEXEC);
    if (fd < 0) return error("cannot write the update package: " + last_sys_error_text());
    Status written;
    if (write_all(fd, package) != 0 || ::fsync(fd) != 0) written = error(last_sys_error_text());
    ::close(fd);
    Result<int> status =
        written ? run_and_wait(*pkexec, {tool->name, tool->install, path})
                : Result<int>(error("cannot write the update package: " + written.error()));
    ::unlink(path.c_str());
    if (!status) return std::move(status).take_error();
    if (*status != 0)
        return error(std::string(tool->name) + " did not install the update (exit status " +
                     std::to_string(*status) + ")");
    return {};
}

} // namespace

Status Updater::install(const Bytes& package) const {
    switch (environment_.install.kind) {
    case InstallKind::app_image: return replace_app_image(environment_.install.app_image, package);
    case InstallKind::system_package: return install_system_package(environment_, package);
    case InstallKind::none: break;
    }
    return error("this installation of the program cannot be updated in place");
}

} // namespace vexil::plugins
