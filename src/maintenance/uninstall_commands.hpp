// Uninstalling the program: how it was installed, and the removal that a detached shell script
// carries out once the program has ended (the data folders, then the AppImage and its desktop
// entries, or the system package with the administrator's consent). Thread-safe.
#pragma once

#include "base/command_table.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vexil::maintenance {

enum class PackageKind { app_image, package, mac_bundle, windows_installer, none };

// "appImage", "package", "macBundle", "windowsInstaller", "none".
std::string_view package_kind_text(PackageKind kind);

struct Installation {
    PackageKind kind = PackageKind::none;
    // The AppImage file or the executable; empty for none.
    std::string target;
};

// An AppImage when appimage names a regular file (links followed); a system package when the
// executable lies under /usr; else none.
Installation package_kind(const std::optional<std::string>& appimage,
                          const std::filesystem::path& exe);
// The same for this process: APPIMAGE and /proc/self/exe.
Installation package_kind();

// The arguments of "/bin/sh" after its own name: "-c", the removal script, "vexil-uninstall",
// the process id to wait for, the kind, the target and each application folder.
std::vector<std::string> removal_arguments(pid_t pid, const Installation& installation,
                                           const std::vector<std::filesystem::path>& folders);

// app_uninstall_kind and app_uninstall.
void register_uninstall_commands(CommandTable& table);

} // namespace vexil::maintenance
