// What allow_path widens beside the path scope: the file-access plugin's run-time scope. The
// program serves no asset protocol, so there is no asset scope to widen and that part always
// succeeds. Thread-safe, as the scope is.
#pragma once

#include <memory>

#include "files/path_scope.hpp"
#include "framework/fs_scope.hpp"

namespace vexil::app {

class FsScopeWidener final : public files::FrameworkScopes {
public:
    explicit FsScopeWidener(std::shared_ptr<FsScope> scope) : scope_(std::move(scope)) {}

    Status allow_file(Which which, const std::string& path) override;
    Status allow_dir(Which which, const std::string& path, bool recursive) override;

private:
    std::shared_ptr<FsScope> scope_;
};

} // namespace vexil::app
