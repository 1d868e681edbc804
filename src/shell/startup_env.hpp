// The environment workarounds of start-up: the NVIDIA rendering switches with core dumps off,
// and the display-backend override. Main thread only, while the process has one thread.
#pragma once

#include "shell/environment.hpp"

#include <filesystem>

namespace vexil::shell {

// The file whose readable status marks a system with the NVIDIA driver.
inline constexpr const char* kNvidiaVersionFile = "/proc/driver/nvidia/version";

// On an NVIDIA system (the status of version_file can be read, links followed): sets
// WEBKIT_DISABLE_DMABUF_RENDERER and then WEBKIT_DISABLE_COMPOSITING_MODE to "1" unless the
// variable is present (the empty value counts as present), and sets the core-dump limit to 0
// (soft and hard; a failure is ignored). Elsewhere nothing changes. True on an NVIDIA system.
bool apply_nvidia_workarounds(Environment& env,
                              const std::filesystem::path& version_file = kNvidiaVersionFile);

// Copies VEXIL_GDK_BACKEND, unchanged, to GDK_BACKEND when it is set, valid UTF-8 and not empty.
void apply_gdk_backend(Environment& env);

} // namespace vexil::shell
