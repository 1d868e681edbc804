/*
 * Answers the TURN server's key look-ups without any list of users: the password is worked out
 * again from the user name and the shared secret each time. Both look-ups end in
 * auth_key_for_algorithm(), which takes the password, or the refusal, from password() and hashes
 * it with name and realm. The secret is the only state threads share.
 */
#include "relay/relay_auth.hpp"

#include "base/base64.hpp"
#include "relay/turn/stun_crypto.hpp"

#include <charconv>
#include <chrono>
#include <mutex>

namespace vexil::relay {

namespace {

// The expiry time of a credential: decimal seconds with an optional leading "+".
std::optional<std::int64_t> expiry_of(std::string_view username) {
    // std::from_chars takes a minus but no plus, so one plus is removed here: "+50" gives 50,
    // while "++50" is refused.
    if (!username.empty() && username.front() == '+') username.remove_prefix(1);
    if (username.empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(username.data(), username.data() + username.size(), value);
    // The number must fill the whole name: "50:bob" stops at the colon and is refused, as is a
    // value too large for 64 bits.
    if (ec != std::errc() || end != username.data() + username.size() || value < 0)
        return std::nullopt;
    return value;
}

std::string key_text(std::string_view username, std::string_view realm, std::string_view password) {
    std::string text(username);
    text += ':';
    text += realm;
    text += ':';
    text += password;
    return text;
}

} // namespace

std::string relay_credential_password(std::string_view secret, std::string_view username) {
    // The name is signed exactly as sent, so "+50" and "50" expire together but have different
    // passwords.
    turn::Sha1Digest mac = turn::hmac_sha1(turn::as_bytes(secret), {turn::as_bytes(username)});
    return base64_encode(mac);
}

RelayAuth::RelayAuth(std::string secret)
    : secret_(std::make_shared<const std::string>(std::move(secret))) {}

void RelayAuth::replace_secret(std::string secret) {
    auto fresh = std::make_shared<const std::string>(std::move(secret));
    std::unique_lock lock(mutex_);
    // The old secret leaves in fresh, which is declared before the lock and so destroyed after it
    // is released; a look-up still holding the old handle keeps that string alive.
    secret_.swap(fresh);
}

turn::KeyLookup RelayAuth::password(std::string_view username) {
    std::shared_ptr<const std::string> secret;
    {
        std::shared_lock lock(mutex_);
        secret = secret_;
    }
    auto expiry = expiry_of(username);
    if (!expiry) return {std::nullopt, "invalid credential"};
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // The expiry second itself still passes: a name of 50 is refused from second 51 on.
    if (*expiry < now) return {std::nullopt, "expired credential"};
    std::string pw = relay_credential_password(*secret, username);
    return {turn::Key(pw.begin(), pw.end()), {}};
}

turn::KeyLookup RelayAuth::auth_key(std::string_view username, std::string_view realm,
                                    const turn::Endpoint& client) {
    return auth_key_for_algorithm(username, realm, client, turn::kPasswordMd5);
}

std::vector<std::uint16_t> RelayAuth::password_algorithms() {
    // Each value listed here needs its branch in auth_key_for_algorithm(), which refuses whatever
    // it does not know.
    return {turn::kPasswordSha256, turn::kPasswordMd5};
}

turn::KeyLookup RelayAuth::auth_key_for_algorithm(std::string_view username, std::string_view realm,
                                                  const turn::Endpoint&, std::uint16_t algorithm) {
    turn::KeyLookup pw = password(username);
    if (!pw.key) return pw;
    // pw.key holds the bytes of the Base64 password at this point, not yet the hashed key.
    std::string text =
        key_text(username, realm,
                 std::string_view(reinterpret_cast<const char*>(pw.key->data()), pw.key->size()));
    if (algorithm == turn::kPasswordMd5) {
        auto d = turn::md5(text);
        return {turn::Key(d.begin(), d.end()), {}};
    }
    if (algorithm == turn::kPasswordSha256) {
        auto d = turn::sha256(text);
        return {turn::Key(d.begin(), d.end()), {}};
    }
    return {std::nullopt, "unsupported password algorithm"};
}

} // namespace vexil::relay
