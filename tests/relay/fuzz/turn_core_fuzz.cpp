// libFuzzer target of the TURN server's core (tests/relay/turn/core_rig.hpp: fake relayed
// sockets, transport and clock). Two of four clients hold allocations at the start, one with
// a channel and permissions; the input is then a sequence of steps: a raw datagram from a
// client, a request signed with the client's credentials around fuzzed attributes, ChannelData
// and Send indications, a peer's datagram to an allocation, and the clock moving with or
// without a sweep. Beyond never reading or writing out of bounds, after every step:
// - the relay has sent peers only bytes of the client datagram it was handling;
// - whatever went to a client is a well-framed STUN message or ChannelData of exact length;
// - no allocation holds more permissions or channels than its limits;
// - every allocation that ended has closed its relayed socket and left the transport's watch.
#include "base/big_endian.hpp"
#include "relay/turn/core_rig.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace {

using namespace turn;
using namespace turn::testing;

Endpoint client_address(std::size_t i) {
    return Endpoint(asio::ip::make_address("203.0.113." + std::to_string(10 + i)), 40000);
}

Endpoint peer_address(std::size_t i) {
    return Endpoint(asio::ip::make_address("192.0.2." + std::to_string(50 + i / 2)),
                    static_cast<std::uint16_t>(7000 + i % 2));
}

constexpr std::uint16_t kMethods[] = {method::binding, method::allocate, method::refresh,
                                      method::create_permission, method::channel_bind};

void check(bool ok) {
    if (!ok) __builtin_trap();
}

class Run {
public:
    Run() {
        for (std::size_t i = 0; i < 4; ++i) {
            clients_.push_back(std::make_unique<CoreClient>(rig_, client_address(i)));
            clients_[i]->learn(clients_[i]->transact(clients_[i]->request(method::allocate, {})));
        }
        clients_[0]->allocate();
        clients_[1]->allocate(true);
        clients_[0]->bind_channel(0x4000, peer_address(0));
        clients_[0]->permit(peer_address(2));
        verify();
    }

    // One step from the front of input; false at its end.
    bool step(std::span<const std::uint8_t>& input) {
        if (input.size() < 4) return false;
        std::uint8_t op = input[0] % 6;
        std::uint8_t selector = input[1];
        std::size_t length = std::min<std::size_t>(vexil::read_be16(input, 2), input.size() - 4);
        Bytes payload(input.begin() + 4, input.begin() + 4 + static_cast<std::ptrdiff_t>(length));
        input = input.subspan(4 + length);
        CoreClient& client = *clients_[selector % 4];
        switch (op) {
        case 0: client.send(payload); break;
        case 1: signed_request(client, selector, payload); break;
        case 2:
            client.send(CoreClient::channel_bytes(
                static_cast<std::uint16_t>(0x4000 + (selector >> 2) % 4), payload));
            break;
        case 3:
            client.send(
                CoreClient::send_indication_bytes(peer_address(selector >> 2 & 3), payload));
            break;
        case 4:
            if (Allocation* a = client.allocation())
                rig_.from_peer(*a, payload, peer_address(selector >> 2 & 3));
            break;
        case 5:
            rig_.now += std::chrono::seconds(payload.empty() ? 1 : payload[0] * 8);
            if (selector & 1) rig_.core.sweep(rig_.now);
            break;
        }
        verify();
        return true;
    }

private:
    // A request of a fuzzed method around attributes from the payload (type, one length byte,
    // value), signed as the client would; a challenge in the answer is learned.
    void signed_request(CoreClient& client, std::uint8_t selector, const Bytes& payload) {
        std::uint16_t m = kMethods[(selector >> 2) % std::size(kMethods)];
        Answer a = client.transact(client.request(
            m,
            [&](StunWriter& w) {
                for (std::size_t at = 0; at + 3 <= payload.size();) {
                    std::uint16_t type = vexil::read_be16(payload, at);
                    std::size_t n = std::min<std::size_t>(payload[at + 2], payload.size() - at - 3);
                    w.add(type, std::span(payload).subspan(at + 3, n));
                    at += 3 + n;
                }
            },
            fresh_id(), selector & 1));
        if (a.error_code() == 401 || a.error_code() == 438) client.learn(a);
    }

    void verify() {
        for (const auto& s : rig_.allocator->sockets) {
            check(!s->foreign);
            s->sent.clear();
        }
        for (const Sent& s : rig_.transport.sent) {
            check(s.bytes.size() >= 4);
            if ((s.bytes[0] & 0xC0) == 0x40)
                check(vexil::read_be16(s.bytes, 2) + 4u == s.bytes.size());
            else
                check(StunMessage::parse(s.bytes).has_value());
        }
        rig_.transport.sent.clear();
        std::size_t allocations = 0;
        for (std::size_t i = 0; i < clients_.size(); ++i)
            if (Allocation* a = rig_.core.find(client_address(i))) {
                ++allocations;
                check(a->permission_count() <= rig_.options().limits.permissions);
                check(a->channel_count() <= rig_.options().limits.channels);
            }
        check(allocations == rig_.core.allocation_count());
        check(rig_.allocator->open() == allocations);
        check(rig_.transport.watched.size() == allocations);
    }

    CoreRig rig_;
    std::vector<std::unique_ptr<CoreClient>> clients_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Run run;
    std::span<const std::uint8_t> input(data, size);
    while (run.step(input)) {
    }
    return 0;
}
