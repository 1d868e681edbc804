// libFuzzer target of the STUN codec: whatever a datagram holds, parsing, the checks, the
// address decoding and writing a message back never read or write out of bounds.
#include "relay/turn/stun_crypto.hpp"
#include "relay/turn/stun_message.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace turn;
    auto m = StunMessage::parse({data, size});
    if (!m) return 0;
    const std::array<std::uint8_t, 16> key{1, 2, 3};
    (void)m->fingerprint_ok();
    (void)m->integrity_ok(key);
    std::array<std::uint8_t, 1280> out;
    StunWriter w(out, m->method(), m->message_class(), m->transaction_id());
    for (const AttributeRef& a : m->attributes()) {
        // The checks are written afresh below; copied ones would hide them.
        if (a.type == attr::message_integrity || a.type == attr::message_integrity_sha256 ||
            a.type == attr::fingerprint)
            continue;
        auto value = m->value(a);
        if (auto e = decode_address(value, m->transaction_id(), a.type == attr::xor_peer_address))
            w.add_address(a.type, *e);
        else
            w.add(a.type, value);
    }
    w.sign_sha256(key);
    w.add_fingerprint();
    // Two attributes more than the original must still be within the parser's limit.
    if (w.ok() && m->attributes().size() + 2 <= StunMessage::kMaxAttributes) {
        auto back = StunMessage::parse(w.bytes());
        if (!back || !back->fingerprint_ok() || !back->integrity_ok(key)) __builtin_trap();
    }
    return 0;
}
