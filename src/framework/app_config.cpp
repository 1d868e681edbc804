#include "framework/app_config.hpp"

namespace vexil {

bool is_app_page(const AppConfig& config, std::string_view url) {
    const std::string origin = app_origin(config);
    if (!url.starts_with(origin)) return false;
    const std::string_view rest = url.substr(origin.size());
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

} // namespace vexil
