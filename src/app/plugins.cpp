#include "app/plugins.hpp"

#include "app/fs_scope_widener.hpp"
#include "files/path_scope.hpp"
#include "files/path_watch.hpp"
#include "files/reveal.hpp"
#include "framework/gtk/clipboard_plugin.hpp"
#include "framework/gtk/dialog_plugin.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/single_instance.hpp"
#include "framework/gtk/window_state_plugin.hpp"
#include "maintenance/update_commands.hpp"
#include "plugins/gtk/framework_plugins.hpp"
#include "shell/environment.hpp"
#include "shell/gtk/linux_media.hpp"
#include "shell/open_links.hpp"

#include <filesystem>
#include <memory>
#include <string_view>

namespace vexil::app {

namespace {

// A second launch of the program, in the running instance: its files and links go to the page
// and "main" comes forward.
void on_second_launch(AppHandle& app, const std::vector<std::string>& argv,
                      const std::string& cwd) {
    shell::on_second_instance(app, argv, cwd, shell::ProcessEnvironment());
}

// The updater's settings of the context. An installed program reads its manifests only from
// the built-in endpoints on the maker's host. The program the tests build
// (VEXIL_UPDATER_ENDPOINT_FROM_ENVIRONMENT) takes VEXIL_UPDATER_ENDPOINT, when set and not
// empty, as the one manifest URL in their place, plain http allowed: a test's loopback server.
// Packages are checked against the built-in key whatever the endpoint.
Json updater_settings(Json settings, [[maybe_unused]] const shell::Environment& env) {
#ifdef VEXIL_UPDATER_ENDPOINT_FROM_ENVIRONMENT
    if (const auto endpoint = env.get("VEXIL_UPDATER_ENDPOINT"); endpoint && !endpoint->empty()) {
        settings["endpoints"] = Json::array({*endpoint});
        settings["dangerousInsecureTransportProtocol"] = true;
    }
#endif
    return settings;
}

// "updater": adds no command a page may call; it puts the UpdaterService made of its settings
// into the managed state, where the application's update commands find it.
class UpdaterPlugin final : public Plugin {
public:
    explicit UpdaterPlugin(maintenance::UpdaterService service)
        : service_(std::make_shared<maintenance::UpdaterService>(std::move(service))) {}

    std::string name() const override { return "updater"; }
    Status initialize(GtkApp& app) override {
        app.state().manage(service_);
        return {};
    }

private:
    std::shared_ptr<maintenance::UpdaterService> service_;
};

// allow_path widens the file-access plugin's scope too.
void share_fs_scope(AppHandle& app, std::shared_ptr<FsScope> scope) {
    if (auto paths = app.state().find<files::PathScope>())
        paths->set_framework_scopes(std::make_shared<FsScopeWidener>(std::move(scope)));
}

} // namespace

void add_plugins(AppBuilder& builder, const AppConfig& config, const config::AppContext& context) {
    const auto& identity = context.config.identity;
    builder.plugin(make_single_instance_plugin(on_second_launch));
    builder.plugin(make_window_state_plugin());
    // Every download the page starts goes ahead, under the free name the hook chose for it.
    builder.plugin(std::make_unique<shell::LinuxMediaPlugin>(
        config.scheme, [](std::string_view, std::filesystem::path&) { return true; }));
    if (const auto updater = context.config.plugins.find("updater");
        updater != context.config.plugins.end() &&
        maintenance::updater_configured(&updater->second)) {
        builder.plugin(std::make_unique<UpdaterPlugin>(maintenance::UpdaterService{
            updater_settings(updater->second, shell::ProcessEnvironment()),
            maintenance::updater_environment(identity.product_name, identity.version)}));
    }
    builder.plugin(make_dialog_plugin());
    builder.plugin(plugins::make_fs_plugin(context.access, files::watch_paths, share_fs_scope));
    builder.plugin(plugins::make_store_plugin());
    builder.plugin(plugins::make_opener_plugin(
        context.access, {plugins::open_with_desktop, files::reveal_in_file_manager}));
    builder.plugin(make_clipboard_plugin());
    builder.plugin(plugins::make_os_plugin());
    builder.plugin(plugins::make_process_plugin());
    builder.plugin(
        plugins::make_core_plugin({identity.product_name, identity.version, identity.identifier}));
}

} // namespace vexil::app
