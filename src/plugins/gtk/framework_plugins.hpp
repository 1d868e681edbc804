// The framework's window-free command groups as window-layer plugins, for the application's
// plugin list: each adds its commands ("plugin:NAME|cmd") when the application is built. The
// fs and opener plugins take their scopes from the access list.
#pragma once

#include <memory>

#include "framework/access_control.hpp"
#include "framework/gtk/plugin.hpp"
#include "plugins/app_commands.hpp"
#include "plugins/fs_commands.hpp"
#include "plugins/opener_commands.hpp"

namespace vexil::plugins {

// "fs": its scope is the access list's global "fs" scope; share_scope, when given, receives it
// once it is made (the application widens it at run time); its watch runs on start_watch.
using ShareFsScope = std::function<void(AppHandle& app, std::shared_ptr<FsScope> scope)>;
std::unique_ptr<Plugin> make_fs_plugin(const AccessControl& acl, StartWatch start_watch,
                                       ShareFsScope share_scope = {});
std::unique_ptr<Plugin> make_store_plugin();
// Hands a URL to the desktop's default handler for its scheme (GIO); its error text when none
// takes it.
Status open_with_desktop(const std::string& url);

// "opener": the scopes of open_url's grants and the opener's global scope; admitted URLs go to
// opener.open_url (the desktop's handler, or what a test records). Its script hands
// links clicked in a page that lead out of the application to open_url, and the addresses that
// a window refuses to show go the same way when the scopes admit them.
std::unique_ptr<Plugin> make_opener_plugin(const AccessControl& acl, Opener opener);
std::unique_ptr<Plugin> make_os_plugin();
std::unique_ptr<Plugin> make_process_plugin();
// The built-in groups "app", "path" and "resources", registered after the plugins above.
std::unique_ptr<Plugin> make_core_plugin(AppInfo info);

} // namespace vexil::plugins
