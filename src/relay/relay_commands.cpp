/*
 * Carries out the relay commands against one shared PeerRelay. Start and stop go through
 * on_lane(), which takes the relay's mutex and runs the blocking step on its lane; status and
 * secret take the same mutex but do their short work in the task itself. Whether a relay runs is
 * told by the optional in PeerRelay alone, so it is read and changed with the mutex held. Answers
 * about the relay's state are built by relay_status_json().
 */
#include "relay/relay_commands.hpp"

#include "base/random.hpp"
#include "relay/peer_policy.hpp"
#include "relay/peer_relay.hpp"

#include <functional>
#include <limits>

namespace vexil::relay {

namespace {

// read_start_options() finds fields by their position here, and the array form uses the same
// order, so a change of order must be made there too.
constexpr const char* kStartKeys[] = {"port", "monthBytes", "usedBytes"};

// The blocking steps below run on the relay's lane, the relay's mutex held by the waiting task;
// relaynode_start() and relaynode_stop() must not run on a worker, whose executor the relay uses.

Reply start_locked(Runtime& runtime, PeerRelay& relay, const StartOptions& options) {
    // The old relay goes first because its listeners may hold the very port the probe has to bind.
    // A start that fails further down therefore leaves no relay running.
    if (relay.running) {
        RunningRelay old = std::move(*relay.running);
        relay.running.reset();
        relaynode_stop(std::move(old));
    }
    if (options.port < kLowestRelayPort) return error("port");
    // The probe asks from the port the relay will use, so the answer shows how that port looks
    // from outside. Its socket is closed on return, before relaynode_start() binds the port.
    auto mapped = stun_mapped_address(options.port, relay.settings.probe);
    if (!mapped) return fail(mapped);
    // The port must come back unchanged: if 5000 is seen outside as 61000, peers sent to 5000
    // would not reach the relay, and the answer is "notOpen".
    if (mapped->port() != options.port || !is_public_ip(mapped->address())) return error("notOpen");
    RelayConfig config;
    // Until the web UI sets the secret, no peer can derive a valid credential.
    config.secret = new_uuid_v4_hex() + new_uuid_v4_hex();
    config.realm = relay.settings.realm;
    config.listen = asio::ip::udp::endpoint(asio::ip::address_v4::any(), options.port);
    config.limits = relay.settings.limits;
    config.limits.byte_limit = options.month_bytes;
    config.bytes_used = options.used_bytes;
    config.relay_address = mapped->address();
    auto started = relaynode_start(runtime.executor(), std::move(config));
    if (!started) return fail(started);
    relay.running = std::move(*started);
    // The byte count starts at options.used_bytes, so the answer carries the earlier usage on.
    return relay_status_json({true, mapped->address().to_string(), relay.running->local.port(),
                              relay.running->budget->bytes.load(),
                              relay.running->budget->active_allocations.load()});
}

Reply stop_locked(PeerRelay& relay) {
    std::uint64_t bytes = 0;
    if (relay.running) {
        // Moving out of the optional leaves it engaged, so without the reset a stopped relay would
        // still count as running.
        RunningRelay old = std::move(*relay.running);
        relay.running.reset();
        bytes = relaynode_stop(std::move(old)).bytes;
    }
    return relay_status_json({false, std::nullopt, 0, bytes, 0});
}

// Runs a blocking step on the relay's lane, the mutex held; a step that ends abnormally answers
// the runtime's text for a failed job.
Task<Reply> on_lane(Runtime& runtime, std::shared_ptr<PeerRelay> relay,
                    std::function<Reply()> step) {
    // The guard lives in the coroutine's frame until the answer is returned, so no other command
    // touches the relay while the step runs. The shared pointer is taken by value to keep the
    // mutex alive as long.
    AsyncMutex::Guard held = co_await relay->mutex.lock();
    auto outcome = co_await relay->lane.run(runtime, std::move(step));
    if (!outcome) co_return fail(outcome);
    co_return std::move(*outcome);
}

// Waits behind a running start or stop, so it reports a settled state. The public address is null
// here even while the relay runs; only the answer to a start carries it.
Task<Reply> status(std::shared_ptr<PeerRelay> relay) {
    AsyncMutex::Guard held = co_await relay->mutex.lock();
    if (!relay->running) co_return relay_status_json({});
    co_return relay_status_json({true, std::nullopt, relay->running->local.port(),
                                 relay->running->budget->bytes.load(),
                                 relay->running->budget->active_allocations.load()});
}

Task<Reply> secret(std::shared_ptr<PeerRelay> relay, std::string text) {
    AsyncMutex::Guard held = co_await relay->mutex.lock();
    if (!relay->running) co_return error("stopped");
    // The same minimum as in relaynode_start(); a text of 15 bytes is refused and the current
    // secret stays in force.
    if (text.size() < kShortestSecret) co_return error("secret too short");
    replace_relay_secret(*relay->running->auth, std::move(text));
    co_return Json(nullptr);
}

} // namespace

Json relay_status_json(const RelayStatus& s) {
    Json out = Json::object();
    out["running"] = s.running;
    out["publicIp"] = s.public_ip ? Json(*s.public_ip) : Json(nullptr);
    out["port"] = s.port;
    out["bytes"] = s.bytes;
    out["allocations"] = s.allocations;
    return out;
}

// Brings both accepted forms to three pointers in the order of kStartKeys, then converts them in
// one place. The pointers refer into value, which must outlive the call. The first problem found
// is the one reported, with the keys checked in that order.
Result<StartOptions> read_start_options(const Json& value) {
    const Json* fields[3] = {nullptr, nullptr, nullptr};
    if (value.is_array()) {
        if (value.size() != 3)
            return error("invalid length " + std::to_string(value.size()) +
                         ", expected struct StartOptions with 3 elements");
        for (std::size_t i = 0; i < 3; ++i)
            fields[i] = &value[i];
    } else if (value.is_object()) {
        for (std::size_t i = 0; i < 3; ++i) {
            // Duplicates are counted before the look-up, since json_member() yields a single
            // member and would hide a second one.
            if (count_members(value, kStartKeys[i]) > 1)
                return error(std::string("duplicate field `") + kStartKeys[i] + "`");
            fields[i] = json_member(value, kStartKeys[i]);
            if (!fields[i]) return error(std::string("missing field `") + kStartKeys[i] + "`");
        }
    } else {
        return error(invalid_type_text(value, "struct StartOptions"));
    }
    StartOptions out;
    // The range is checked against 16 bits here, which makes the narrowing cast below lossless;
    // the lower bound for ports is left to start_locked().
    auto port = json_unsigned(*fields[0], std::numeric_limits<std::uint16_t>::max(), "u16");
    if (!port) return fail(port);
    out.port = static_cast<std::uint16_t>(*port);
    std::uint64_t* wide[2] = {&out.month_bytes, &out.used_bytes};
    for (std::size_t i = 0; i < 2; ++i) {
        auto v = json_unsigned(*fields[i + 1], std::numeric_limits<std::uint64_t>::max(), "u64");
        if (!v) return fail(v);
        *wide[i] = *v;
    }
    return out;
}

void register_relay_commands(CommandTable& table) {
    // Each waits for the relay's mutex in a task, which holds no thread meanwhile: polls of the
    // status while a start probes do not take the blocking pool.
    table.add("peer_relay_start", Runs::worker, [](Invocation& inv) -> Next {
        auto relay = inv.state<PeerRelay>("relay");
        StartOptions options = *inv.record<StartOptions>("options", read_start_options);
        Runtime& runtime = inv.app().runtime();
        // The step runs after this handler has returned, so it owns its copies of the handle and
        // the options; the runtime is held by reference and must outlive the step.
        return on_lane(runtime, relay, [&runtime, relay, options] {
            return start_locked(runtime, *relay, options);
        });
    });
    table.add("peer_relay_stop", Runs::worker, [](Invocation& inv) -> Next {
        auto relay = inv.state<PeerRelay>("relay");
        return on_lane(inv.app().runtime(), relay, [relay] { return stop_locked(*relay); });
    });
    table.add("peer_relay_status", Runs::worker,
              [](Invocation& inv) -> Next { return status(inv.state<PeerRelay>("relay")); });
    table.add("peer_relay_secret", Runs::worker, [](Invocation& inv) -> Next {
        auto relay = inv.state<PeerRelay>("relay");
        return secret(std::move(relay), inv.string("secret"));
    });
}

} // namespace vexil::relay
