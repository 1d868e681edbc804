/*
 * Decides by exact, case-sensitive comparison whether an application identifier may use desktop
 * hosting.
 */
#include "shell/hosting_edition.hpp"

namespace vexil::shell {

Status check_hosting_edition(std::string_view identifier) {
    if (identifier == "app.thevexil" || identifier == "app.thevexil.beta") return {};
    return error(std::string(kHostingEditionText));
}

} // namespace vexil::shell
