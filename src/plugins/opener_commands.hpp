// The "opener" plugin's commands: open_url hands a URL that the opener's scopes allow to the
// desktop's handler for its scheme, never through a shell; reveal_item_in_dir shows files in
// the file manager when the path entries of the same scopes allow every one of them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/command_table.hpp"
#include "framework/fs_scope.hpp"
#include "framework/url_scope.hpp"

namespace vexil::plugins {

struct Opener {
    // Hands a URL (already in its normal form) to the desktop.
    std::function<Status(const std::string& url)> open_url;
    // Shows a file or folder in the file manager.
    std::function<Status(const std::string& path)> reveal;
};

// "Not allowed to open url " + url; "Not allowed to open path " + path.
std::string forbidden_url_text(std::string_view url);
std::string forbidden_open_path_text(std::string_view path);

void add_opener_commands(CommandTable& plugin_commands, std::shared_ptr<const UrlScope> urls,
                         std::shared_ptr<const FsScope> paths, Opener opener);

} // namespace vexil::plugins
