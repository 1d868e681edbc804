// The program's entry: the process guards, then run_app, which prepares the process in a fixed
// order, assembles the application on the window layer and hands the main thread to its event
// loop. The process ends inside run_app with the loop's exit code.
#include "app/assembly.hpp"
#include "app/framework_config.hpp"
#include "app/plugins.hpp"
#include "app/process_entry.hpp"
#include "config/context_slot.hpp"
#include "framework/access_check.hpp"
#include "framework/gtk/app_builder.hpp"
#include "shell/cursor_theme.hpp"
#include "shell/data_reset.hpp"
#include "shell/environment.hpp"
#include "shell/launch_links.hpp"
#include "shell/primary_lock.hpp"
#include "shell/run_events.hpp"
#include "shell/startup_env.hpp"
#include "shell/tls_provider.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace vexil;

// Stops the program the way every fatal start-up problem does.
[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

// Builds the application context on a thread with a large stack and waits for it.
config::AppContext build_context() {
    auto slot = std::make_shared<config::ContextSlot>();
    config::ContextBuilderTask task{config::embedded_asset_table(), slot};
    const auto started =
        app::run_on_big_stack([&task] { config::context_builder_thread_main(std::move(task)); });
    if (!started) fail(started.error());
    if (auto* failure = std::get_if<std::exception_ptr>(&slot->content)) {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(*failure);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        fail("the generated context panicked during creation: " + what);
    }
    return std::get<config::AppContext>(std::move(slot->content));
}

[[noreturn]] void run_app(int argc, char** argv) {
    // Launch links leave the argument list before anything else happens; on success the
    // program starts again from the top, without them.
    shell::ProcessEnvironment env;
    shell::hide_launch_links(std::vector<std::string>(argv, argv + argc), env, std::cerr);

    // Every change of the environment happens while this is the only thread.
    shell::apply_nvidia_workarounds(env);
    shell::bridge_cursor_theme(env);
    shell::apply_gdk_backend(env);
    shell::ensure_tls_provider();

    const config::AppContext context = build_context();
    const std::string& identifier = context.config.identity.identifier;

    // Only the primary instance resets and migrates the data folders, so that a second launch
    // never deletes the data of the instance that is running. The lock is held until the end.
    static const std::optional<shell::PrimaryLock> primary =
        shell::prepare_data_folders(identifier, env, ::geteuid(), std::cerr);

    AppConfig config = app::framework_config(context);
    AppBuilder builder(config);
    app::add_plugins(builder, config, context);
    app::register_state(builder.state());
    auto commands = std::make_shared<CommandTable>();
    app::register_commands(*commands);
    builder.command_handler(
        [commands](CommandCall call) { return commands->dispatch(std::move(call)); });
    builder.access_check(make_access_check(context.access));
    builder.setup(app::setup_app);

    auto built = builder.build(Runtime::shared());
    if (!built) fail("не удалось собрать приложение Vexil: " + built.error());
    const std::shared_ptr<GtkApp> app = *built;
    const int code =
        app->run(shell::make_run_event_handler(app, app::program_quit_hooks(app->state())));
    std::fflush(stdout);
    std::fflush(stderr);
    // Tasks still running belong to nobody now; nothing else runs after the event loop.
    std::_Exit(code);
}

} // namespace

int main(int argc, char** argv) {
    app::reopen_closed_standard_descriptors();
    app::ignore_sigpipe();
    app::install_stack_overflow_guard();

    run_app(argc, argv);
}
