/*
 * Prepares the Environment it is handed for the toolkit, and the process's own core-dump limit,
 * during start-up.
 */
#include "shell/startup_env.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

namespace vexil::shell {

bool apply_nvidia_workarounds(Environment& env, const std::filesystem::path& version_file) {
    struct stat st {};
    if (::stat(version_file.c_str(), &st) != 0) return false;
    for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"})
        if (!env.get(name)) env.set(name, "1");
    // With the hard limit at 0 too, an unprivileged process cannot raise the limit again.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    return true;
}

void apply_gdk_backend(Environment& env) {
    if (auto backend = env.non_empty_utf8("VEXIL_GDK_BACKEND")) env.set("GDK_BACKEND", *backend);
}

} // namespace vexil::shell
