// The shape of an access list of the framework's own commands ("plugin:" + plugin + "|" +
// command): which of them the pages may call, from which windows and kinds of page, and the
// scopes within which plugins such as the file-access plugin and the opener act. The
// application builds its list once at start-up and it is immutable afterwards, so any thread may
// read it without a lock.
#pragma once

#include "base/json.hpp"
#include "framework/text_glob.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vexil {

// The application's own content.
struct LocalPage {};
// A page whose URL matches the pattern.
struct RemotePage {
    TextGlob url;
};
using ExecutionContext = std::variant<LocalPage, RemotePage>;

// One permission to call one command.
struct CommandGrant {
    ExecutionContext context;
    std::vector<TextGlob> windows;
    std::vector<TextGlob> webviews;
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

} // namespace vexil
