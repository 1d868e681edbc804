// The "single-instance" plugin: one running instance of an application per user session. While
// the application is built, before any window exists, it takes the application's well-known
// name on the D-Bus session bus. When another process already holds the name, this process
// hands its whole argument list (argv[0] first) and its working folder to that process and ends
// with exit status 0, so no window of it ever opens. The running instance passes what it
// receives to the callback on the main thread. Without a session bus the application runs alone
// and says so in one line on standard error.
#pragma once

#include "base/app_handle.hpp"
#include "framework/gtk/plugin.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vexil {

// Called on the main thread of the running instance with a second launch's arguments (argv[0]
// first, byte for byte) and working folder ("" when the second process could not read it).
using SecondInstanceHandler = std::function<void(
    AppHandle& app, const std::vector<std::string>& argv, const std::string& cwd)>;

std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceHandler on_second_instance);

} // namespace vexil
