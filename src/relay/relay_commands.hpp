// The four peer relay commands (peer_relay_start, peer_relay_stop, peer_relay_status,
// peer_relay_secret) and the status object they answer. Registered at start-up; called on
// the async runtime's workers.
#pragma once

#include "base/command_table.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace vexil::relay {

struct RelayStatus {
    bool running = false;
    std::optional<std::string> public_ip;
    std::uint16_t port = 0;
    std::uint64_t bytes = 0;
    std::uint64_t allocations = 0;
};

// {"running", "publicIp", "port", "bytes", "allocations"}, in this order.
Json relay_status_json(const RelayStatus& status);

struct StartOptions {
    std::uint16_t port = 0;
    std::uint64_t month_bytes = 0;
    std::uint64_t used_bytes = 0;
};

// The `options` argument: an object with port, monthBytes and usedBytes (other keys ignored,
// none twice), or an array of the three in that order.
Result<StartOptions> read_start_options(const Json& value);

void register_relay_commands(CommandTable& table);

} // namespace vexil::relay
