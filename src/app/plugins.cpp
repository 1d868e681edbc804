#include "app/plugins.hpp"

#include "shell/environment.hpp"
#include "shell/gtk/linux_media.hpp"
#include "shell/open_links.hpp"

#include <memory>

namespace vexil::app {

void add_plugins(AppBuilder& builder, const AppConfig& config) {
    builder.plugin(std::make_unique<shell::LinuxMediaPlugin>(config.scheme));
}

void on_second_launch(AppHandle& app, const std::vector<std::string>& argv, const std::string& cwd) {
    shell::on_second_instance(app, argv, cwd, shell::ProcessEnvironment());
}

} // namespace vexil::app
