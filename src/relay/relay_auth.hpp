// The relay's credential handler: time-limited credentials (the user name is the Unix time at
// which the credential expires, the password is Base64 of HMAC-SHA1 of the user name under the
// shared secret) whose secret the web UI may replace while the relay runs. Thread-safe: the
// lock is held only to copy or swap the secret's handle.
#pragma once

#include "relay/turn/turn_hooks.hpp"

#include <memory>
#include <shared_mutex>
#include <string>

namespace vexil::relay {

class RelayAuth : public turn::AuthHandler {
public:
    explicit RelayAuth(std::string secret);

    turn::KeyLookup auth_key(std::string_view username, std::string_view realm,
                             const turn::Endpoint& client) override;
    std::vector<std::uint16_t> password_algorithms() override;
    turn::KeyLookup auth_key_for_algorithm(std::string_view username, std::string_view realm,
                                           const turn::Endpoint& client,
                                           std::uint16_t algorithm) override;

    // Credentials made with the old secret fail from now on; allocations go on.
    void replace_secret(std::string secret);

private:
    // The password of username under the current secret, or the refusal.
    turn::KeyLookup password(std::string_view username);

    mutable std::shared_mutex mutex_;
    std::shared_ptr<const std::string> secret_;
};

// The password a peer derives for username from secret (what the web UI hands its peers).
std::string relay_credential_password(std::string_view secret, std::string_view username);

} // namespace vexil::relay
