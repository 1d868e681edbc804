// The program's entry: the process guards, then the start-up steps that need no window, in
// their fixed order. The window layer, which builds and runs the application, is not built yet.
#include "app/identity.hpp"
#include "app/process_entry.hpp"
#include "shell/cursor_theme.hpp"
#include "shell/data_reset.hpp"
#include "shell/environment.hpp"
#include "shell/primary_lock.hpp"
#include "shell/startup_env.hpp"
#include "shell/tls_provider.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <unistd.h>

namespace {

using namespace vexil;

// Stops the program the way every fatal start-up problem does.
[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

} // namespace

int main(int argc, char** argv) {
    app::reopen_closed_standard_descriptors();
    app::ignore_sigpipe();
    app::install_stack_overflow_guard();

    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("vexil %s\n", app::kVersion);
        return 0;
    }

    // Every change of the environment happens while this is the only thread.
    shell::ProcessEnvironment env;
    shell::apply_nvidia_workarounds(env);
    shell::bridge_cursor_theme(env);
    shell::apply_gdk_backend(env);
    shell::ensure_tls_provider();

    // The application context is built on a thread with a large stack; until the configuration
    // lands, the identity is the whole context.
    std::string identifier;
    const auto built = app::run_on_big_stack([&identifier] {
        try {
            identifier = app::kIdentifier;
        } catch (const std::exception& e) {
            fail(std::string("the generated context panicked during creation: ") + e.what());
        }
    });
    if (!built) fail(built.error());

    // Only the primary instance resets and migrates the data folders, so that a second launch
    // never deletes the data of the instance that is running. The lock is held until the end.
    static std::optional<shell::PrimaryLock> primary = shell::claim_primary_lock(identifier, env);
    if (primary) {
        shell::reset_app_data(identifier, env, ::geteuid(), std::cerr);
        shell::migrate_legacy_dirs(identifier, env, std::cerr);
    }

    std::printf("vexil %s: the window layer is not built yet\n", app::kVersion);
    return 0;
}
