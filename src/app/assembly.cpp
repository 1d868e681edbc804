#include "app/assembly.hpp"

#include "app/identity.hpp"
#include "boards/commands.hpp"
#include "boards/storage_lock.hpp"
#include "deskhost/addon/host_addon_commands.hpp"
#include "deskhost/desk_host_commands.hpp"
#include "deskhost/desk_host_process.hpp"
#include "deskhost/desk_host_state.hpp"
#include "files/file_commands.hpp"
#include "files/path_scope.hpp"
#include "files/search_commands.hpp"
#include "files/search_registry.hpp"
#include "files/watch_commands.hpp"
#include "files/watch_registry.hpp"
#include "maintenance/app_storage_commands.hpp"
#include "maintenance/module_choice_command.hpp"
#include "maintenance/uninstall_commands.hpp"
#include "maintenance/update_commands.hpp"
#include "nearby/commands.hpp"
#include "relay/peer_relay.hpp"
#include "relay/relay_commands.hpp"
#include "rtc/commands.hpp"
#include "rtc/native_rtc.hpp"
#include "shell/desktop_entry.hpp"
#include "shell/environment.hpp"
#include "shell/extra_windows.hpp"
#include "shell/open_links.hpp"
#include "shell/quit_gate.hpp"
#include "shell/run_events.hpp"
#include "shell/small_commands.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

namespace vexil::app {

// The managed state in its fixed order of registration: WatchRegistry, SearchRegistry,
// PathScope, BoardStorageLock, OpenLinks, DesktopHost, QuitGate, HostAddon, PendingUpdate,
// PeerRelay, NativeRtc. Each subsystem's object takes its place in that order when it lands.
void register_state(StateRegistry& state) {
    state.manage(std::make_shared<files::WatchRegistry>());
    state.manage(std::make_shared<files::SearchRegistry>());
    state.manage(std::make_shared<files::PathScope>());
    state.manage(std::make_shared<boards::BoardStorageLock>());
    state.manage(std::make_shared<shell::OpenLinks>());
    state.manage(std::make_shared<deskhost::DesktopHost>());
    state.manage(std::make_shared<shell::QuitGate>());
    state.manage(std::make_shared<deskhost::HostAddon>());
    state.manage(std::make_shared<maintenance::PendingUpdate>());
    state.manage(std::make_shared<relay::PeerRelay>());
    state.manage(std::make_shared<rtc::NativeRtc>());
}

// Each subsystem adds its own rows; the README lists the commands whose subsystem has not
// landed yet.
void register_commands(CommandTable& table) {
    files::register_file_commands(table);
    files::register_search_commands(table);
    files::register_watch_commands(table);
    shell::register_window_commands(table);
    register_board_commands(table);
    shell::register_link_commands(table);
    shell::register_small_commands(table);
    nearby::register_nearby_commands(table);
    maintenance::register_app_storage_commands(table);
    maintenance::register_uninstall_commands(table);
    maintenance::register_module_choice_command(table);
    maintenance::register_update_commands(table,
                                          {kVersion, "https://" + std::string(config::kWebHost) +
                                                         "/updates/{{target}}-{{arch}}.json"});
    relay::register_relay_commands(table);
    deskhost::register_desk_host_commands(table);
    deskhost::register_host_addon_commands(table);
    register_rtc_commands(table);
}

shell::QuitHooks program_quit_hooks(const StateRegistry& state) {
    // The exit paths stop the desk host and ignore a failure to do so.
    return shell::program_quit_hooks([host = state.find<deskhost::DesktopHost>()] {
        if (host) (void)deskhost::stop_desktop_host(*host);
    });
}

namespace {

// The application's own folders, each whole subtree, whether or not it exists yet; a folder
// the resolver cannot name is left out silently.
void allow_app_folders(AppHandle& app) {
    auto scope = app.state().find<files::PathScope>();
    if (!scope) return;
    const PathResolver& paths = app.paths();
    for (const auto& folder : {paths.app_data_dir(), paths.app_config_dir(), paths.app_cache_dir(),
                               paths.app_log_dir(), Result<fs::path>(paths.temp_dir())}) {
        if (folder) files::scope_allow_dir(*scope, folder->string());
    }
}

} // namespace

void setup_headless(AppHandle& app) {
    allow_app_folders(app);
    boards::start_board_storage_sweep(app, boards::real_store_io());
    shell::deliver_own_launch_links(app, shell::ProcessEnvironment());
}

void setup_app(AppHandle& app) {
    setup_headless(app);
    try {
        std::thread([] { shell::register_url_scheme(); }).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
        std::fflush(stderr);
        std::_Exit(101);
    }
}

} // namespace vexil::app
