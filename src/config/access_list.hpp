// The access list of the framework's own commands ("plugin:" + plugin + "|" + command): which
// of them the web UI may call, from which windows and kinds of page, and the scopes within which
// the file-access plugin and the opener act. Built once at start-up and immutable afterwards, so
// any thread may read it without a lock.
#pragma once

#include "base/json.hpp"
#include "config/glob.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vexil::config {

// The application's own content.
struct LocalPage {};
// A page whose URL matches the pattern.
struct RemotePage {
    Glob url;
};
using ExecutionContext = std::variant<LocalPage, RemotePage>;

// One permission to call one command.
struct CommandGrant {
    ExecutionContext context;
    std::vector<Glob> windows;
    std::vector<Glob> webviews;
    std::optional<std::uint64_t> scope_key;
};

// What a plugin may act on: JSON objects such as {"path": "$APPDATA/**"} or {"url": "tel:*"}.
// Order and repeats are kept as written.
struct AccessScope {
    std::vector<Json> allow;
    std::vector<Json> deny;
};

using GrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct AccessControl {
    GrantTable allowed;
    GrantTable denied;
    std::map<std::uint64_t, AccessScope> command_scopes;
    std::map<std::string, AccessScope, std::less<>> global_scopes;
};

// The program's fixed tables: 167 commands with 199 grants, nothing denied, the command scope of
// key 1 and the global scopes of "fs" and "opener".
AccessControl build_access_control();

} // namespace vexil::config
