#include "maintenance/uninstall_commands.hpp"

#include "base/process_arguments.hpp"
#include "base/spawn.hpp"
#include "deskhost/desk_host_process.hpp"
#include "shell/app_dirs.hpp"
#include "shell/environment.hpp"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace vexil::maintenance {

namespace fs = std::filesystem;

namespace {

// Runs after the program has ended, with "$1" the program's process id, "$2" the kind, "$3" the
// target and the application folders after them. Every expansion is quoted and every path is
// passed behind "--", so that no path can become an option or a second word; a package name
// read from a package database must have the form of one before it reaches pkexec.
constexpr const char* kRemovalScript = R"sh(pid=$1; kind=$2; target=$3; shift 3
while kill -0 "$pid" 2>/dev/null; do sleep 0.2; done
for folder in "$@"; do rm -rf -- "$folder"; done
case "$kind" in
appImage)
    rm -f -- "$target"
    for entry in "${XDG_DATA_HOME:-$HOME/.local/share}"/applications/*.desktop; do
        if grep -qF -- "$target" "$entry" 2>/dev/null; then rm -f -- "$entry"; fi
    done
    ;;
package)
    name=$(dpkg -S -- "$target" 2>/dev/null | cut -d: -f1)
    case "$name" in
    [a-z0-9]*) case "$name" in *[!a-z0-9+.-]*) name= ;; esac ;;
    *) name= ;;
    esac
    if [ -n "$name" ]; then
        pkexec apt-get remove -y "$name"
    elif name=$(rpm -qf -- "$target" 2>/dev/null); then
        case "$name" in
        [A-Za-z0-9]*) case "$name" in *[!A-Za-z0-9._+~^-]*) ;; *) pkexec rpm -e "$name" ;; esac ;;
        esac
    fi
    ;;
macBundle)
    mv -- "$target" "$HOME/.Trash/$(basename -- "$target" .app) $(date +%s).app"
    ;;
esac
)sh";

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool lies_under_usr(const fs::path& exe) {
    auto it = exe.begin();
    if (it == exe.end() || *it != "/") return false;
    return ++it != exe.end() && *it == "usr";
}

// The process ends without the framework's exit handling: the script waits for it to be gone.
Reply app_uninstall(AppHandle& app) {
    const Installation installation = package_kind();
    const auto folders =
        shell::existing_app_dirs(app.paths().identifier(), shell::ProcessEnvironment());
    const Status started =
        start_detached("/bin/sh", removal_arguments(::getpid(), installation, folders));
    if (!started) return error("Could not start the removal: " + started.error());
    // The desk host would outlive the program and keep files of the folders being removed.
    if (auto host = app.state().find<deskhost::DesktopHost>())
        (void)deskhost::stop_desktop_host(*host);
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace

std::string_view package_kind_text(PackageKind kind) {
    switch (kind) {
    case PackageKind::app_image: return "appImage";
    case PackageKind::package: return "package";
    case PackageKind::mac_bundle: return "macBundle";
    case PackageKind::windows_installer: return "windowsInstaller";
    case PackageKind::none: break;
    }
    return "none";
}

Installation package_kind(const std::optional<std::string>& appimage, const fs::path& exe) {
    if (appimage && is_regular_file(*appimage)) return {PackageKind::app_image, *appimage};
    if (lies_under_usr(exe)) return {PackageKind::package, exe.string()};
    return {};
}

Installation package_kind() {
    return package_kind(shell::ProcessEnvironment().get("APPIMAGE"),
                        executable_path().value_or(fs::path()));
}

std::vector<std::string> removal_arguments(pid_t pid, const Installation& installation,
                                           const std::vector<fs::path>& folders) {
    const PackageKind kind = installation.kind;
    const bool named = kind == PackageKind::app_image || kind == PackageKind::package ||
                       kind == PackageKind::mac_bundle;
    std::vector<std::string> args{"-c",
                                  kRemovalScript,
                                  "vexil-uninstall",
                                  std::to_string(pid),
                                  std::string(package_kind_text(named ? kind : PackageKind::none)),
                                  installation.target};
    for (const fs::path& folder : folders)
        args.push_back(folder.string());
    return args;
}

void register_uninstall_commands(CommandTable& table) {
    // Both look at the disk (and the removal starts a program and stops the desk host): on the
    // calling window's lane.
    table.add("app_uninstall_kind", Runs::window_lane, [](Invocation&) -> Next {
        return Work(
            []() -> Reply { return Json(std::string(package_kind_text(package_kind().kind))); });
    });
    table.add("app_uninstall", Runs::window_lane, [](Invocation& inv) -> Next {
        return Work([app = inv.call().app] { return app_uninstall(*app); });
    });
}

} // namespace vexil::maintenance
