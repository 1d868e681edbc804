// Installing a verified package: the AppImage replaced by the package file renamed over it,
// or a Debian or RPM package handed to its package tool through pkexec.
#include "maintenance/updater.hpp"

#include "base/file_ops.hpp"
#include "base/file_tree.hpp"
#include "base/spawn.hpp"
#include "base/sys_error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vexil::maintenance {

namespace {

namespace fs = std::filesystem;

// The package tool and its install option for the package's format, from its first bytes.
struct PackageTool {
    const char* name;
    const char* install;
    const char* suffix;
};

std::optional<PackageTool> package_tool_for(std::string_view head) {
    if (head.starts_with("!<arch>\ndebian-binary")) return PackageTool{"dpkg", "-i", ".deb"};
    if (head.starts_with("\xed\xab\xee\xdb")) return PackageTool{"rpm", "-U", ".rpm"};
    return std::nullopt;
}

// The first bytes of the package file, enough to tell its format.
Result<std::string> package_head(FileOps& ops, const std::string& path) {
    OpsFd fd(ops, ops.open(path, O_RDONLY, 0));
    if (!fd) return error("cannot read the update package: " + last_sys_error_text());
    std::string head(32, '\0');
    const ssize_t n = read_full(fd.get(), head.data(), head.size(), ops);
    if (n < 0) return error("cannot read the update package: " + last_sys_error_text());
    head.resize(static_cast<std::size_t>(n));
    return head;
}

// The package, on the disk beside the AppImage already, takes the AppImage's name in one step,
// and the folder is synced so that the new name survives a power loss; a failure before the
// rename leaves the old file as it was.
Status replace_app_image(FileOps& ops, const fs::path& target, UpdatePackage& package) {
    const auto failed = [&target](int err) {
        return error("cannot replace " + target.string() + ": " + sys_error_text(err));
    };
    if (ops.chmod(package.path(), 0755) != 0) return failed(errno);
    if (ops.rename(package.path(), target.string()) != 0) return failed(errno);
    package.moved_to({});
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (int e = sync_dir(folder.string(), ops)) return failed(e);
    return {};
}

Status install_system_package(const UpdaterEnvironment& env, UpdatePackage& package) {
    FileOps& ops = *env.file_ops;
    auto head = package_head(ops, package.path());
    if (!head) return fail(head);
    const auto tool = package_tool_for(*head);
    if (!tool) return error("the update package is neither a Debian nor an RPM package");
    const auto pkexec = find_program("pkexec", env.search_path);
    if (!pkexec) return error("pkexec is not installed");
    // The package tools go by the file's name as much as by its content.
    const std::string named = package.path() + tool->suffix;
    if (ops.rename(package.path(), named) != 0)
        return error("cannot write the update package: " + last_sys_error_text());
    package.moved_to(named);
    Result<int> status = run_and_wait(*pkexec, {tool->name, tool->install, named});
    if (!status) return fail(status);
    if (*status != 0)
        return error(std::string(tool->name) + " did not install the update (exit status " +
                     std::to_string(*status) + ")");
    return {};
}

} // namespace

Status Updater::install(UpdatePackage& package) const {
    switch (environment_.install.kind) {
    case InstallKind::app_image:
        return replace_app_image(*environment_.file_ops, environment_.install.app_image, package);
    case InstallKind::system_package: return install_system_package(environment_, package);
    case InstallKind::none: break;
    }
    return error("this installation of the program cannot be updated in place");
}

} // namespace vexil::maintenance
