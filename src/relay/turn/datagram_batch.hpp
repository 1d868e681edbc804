// Batches of UDP datagrams moved with one system call each way (recvmmsg, sendmmsg). Every
// received payload starts kHeadroom bytes into its slot and has kTailroom bytes free after it,
// so a TURN header and padding can be written around it without copying. One of each per relay
// thread, used only by that thread.
#pragma once

#include <asio/ip/udp.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <sys/socket.h>
#include <system_error>

namespace turn {

using Endpoint = asio::ip::udp::endpoint;

// One received datagram in a caller's buffer.
struct Datagram {
    std::uint8_t* data;
    std::size_t size;
    Endpoint peer;
};

class ReceiveBatch {
public:
    static constexpr std::size_t kSlots = 16;
    // Room for a Data indication's header with an IPv6 XOR-PEER-ADDRESS (20 + 24 + 4 bytes).
    static constexpr std::size_t kHeadroom = 48;
    // Room for the padding of a Data indication's DATA attribute.
    static constexpr std::size_t kTailroom = 4;
    static constexpr std::size_t kPayload = 65536;

    ReceiveBatch();

    // Receives what is waiting, up to kSlots datagrams, without blocking. A datagram cut short
    // by the slot is left out. Answers the count kept; would_block in ec when nothing waited.
    std::size_t receive(int fd, std::error_code& ec);

    std::size_t size() const { return count_; }
    // How many datagrams the last receive took off the socket, kept or not: fewer than kSlots
    // means the socket held no more at that moment.
    std::size_t taken() const { return taken_; }
    Datagram& operator[](std::size_t i) { return datagrams_[i]; }
    // Keeps the datagrams for which keep(d) is true, in order.
    template <class Keep> void retain(Keep keep) {
        std::size_t out = 0;
        for (std::size_t i = 0; i < count_; ++i)
            if (keep(datagrams_[i])) datagrams_[out++] = datagrams_[i];
        count_ = out;
    }

private:
    std::unique_ptr<std::uint8_t[]> memory_;
    std::array<mmsghdr, kSlots> headers_{};
    std::array<iovec, kSlots> iov_{};
    std::array<sockaddr_storage, kSlots> names_{};
    std::array<Datagram, kSlots> datagrams_{};
    std::size_t count_ = 0;
    std::size_t taken_ = 0;
};

// Datagrams waiting to go out on one socket. Added bytes are borrowed until flush(), except
// those written into a scratch slot from scratch().
class SendBatch {
public:
    static constexpr std::size_t kSlots = 32;
    static constexpr std::size_t kScratch = 1280;

    // dropped, when given, is told of each datagram the system refuses, before any datagram
    // queued after it goes out.
    explicit SendBatch(int fd, std::function<void()> dropped = {})
        : fd_(fd), dropped_(std::move(dropped)) {}

    // A buffer for one small message (a response), valid until the next flush().
    std::span<std::uint8_t> scratch();
    // Queues bytes for to; flushes first when the batch is full.
    void add(std::span<const std::uint8_t> bytes, const Endpoint& to);
    // Sends everything queued without waiting. A datagram the system refuses (a full send
    // buffer, an unreachable client) is dropped, as UDP would, and told.
    void flush();

private:
    int fd_;
    std::function<void()> dropped_;
    std::array<mmsghdr, kSlots> headers_{};
    std::array<iovec, kSlots> iov_{};
    std::array<sockaddr_storage, kSlots> names_{};
    std::array<std::array<std::uint8_t, kScratch>, kSlots> scratch_{};
    std::size_t count_ = 0;
    std::size_t scratch_used_ = 0;
};

// The socket address of an endpoint, and back.
socklen_t to_sockaddr(const Endpoint& e, sockaddr_storage& out);
Endpoint from_sockaddr(const sockaddr_storage& in);

} // namespace turn
