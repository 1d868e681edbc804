/*
 * Forwards grants for file access to the shared scope; other values of Which change nothing and
 * still succeed.
 */
#include "app/fs_scope_widener.hpp"

namespace vexil::app {

Status FsScopeWidener::allow_file(Which which, const std::string& path) {
    if (which == Which::file_access) scope_->allow_file(path);
    return {};
}

Status FsScopeWidener::allow_dir(Which which, const std::string& path, bool recursive) {
    if (which == Which::file_access) scope_->allow_dir(path, recursive);
    return {};
}

} // namespace vexil::app
