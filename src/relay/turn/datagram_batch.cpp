/*
 * Moves datagrams between sockets and fixed arrays of message headers, whose pointers lead into
 * neighbouring member arrays. ReceiveBatch wires these once, then each receive refills the slots
 * and lists the usable datagrams in place. SendBatch fills a header per add and hands the queue to
 * the kernel in flush, which also frees the scratch slots.
 */
#include "relay/turn/datagram_batch.hpp"

#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace turn {

socklen_t to_sockaddr(const Endpoint& e, sockaddr_storage& out) {
    std::memset(&out, 0, sizeof(out));
    std::memcpy(&out, e.data(), e.size());
    return static_cast<socklen_t>(e.size());
}

Endpoint from_sockaddr(const sockaddr_storage& in) {
    Endpoint e;
    // The family decides how much is copied; anything other than IPv6 is taken as IPv4, so callers
    // check the family first, as receive does.
    std::memcpy(e.data(), &in,
                in.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    return e;
}

ReceiveBatch::ReceiveBatch()
    : memory_(new std::uint8_t[kSlots * (kHeadroom + kPayload + kTailroom)]) {
    for (std::size_t i = 0; i < kSlots; ++i) {
        // Slots lie 48 + 65536 + 4 = 65588 bytes apart, so the payload of slot 1 starts at 65588 +
        // 48 = 65636. The headers point into this object, which must therefore stay where it was
        // built.
        iov_[i] = {memory_.get() + i * (kHeadroom + kPayload + kTailroom) + kHeadroom, kPayload};
        headers_[i].msg_hdr.msg_iov = &iov_[i];
        headers_[i].msg_hdr.msg_iovlen = 1;
        headers_[i].msg_hdr.msg_name = &names_[i];
    }
}

std::size_t ReceiveBatch::receive(int fd, std::error_code& ec) {
    count_ = 0;
    for (std::size_t i = 0; i < kSlots; ++i) {
        // The kernel replaces this with the actual address length, so the full capacity is
        // restored before every call.
        headers_[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
        headers_[i].msg_hdr.msg_flags = 0;
    }
    taken_ = 0;
    int n;
    do {
        n = ::recvmmsg(fd, headers_.data(), kSlots, MSG_DONTWAIT, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        ec = std::error_code(errno, std::system_category());
        return 0;
    }
    ec.clear();
    taken_ = static_cast<std::size_t>(n);
    for (int i = 0; i < n; ++i) {
        const mmsghdr& h = headers_[static_cast<std::size_t>(i)];
        // Skipped datagrams leave no gap: count_ falls behind i, while data still points into the
        // original slot. Five taken with one truncated gives taken_ 5 and count_ 4.
        if (h.msg_hdr.msg_flags & MSG_TRUNC) continue;
        auto family = names_[static_cast<std::size_t>(i)].ss_family;
        if (family != AF_INET && family != AF_INET6) continue;
        datagrams_[count_++] = {
            static_cast<std::uint8_t*>(iov_[static_cast<std::size_t>(i)].iov_base), h.msg_len,
            from_sockaddr(names_[static_cast<std::size_t>(i)])};
    }
    return count_;
}

std::span<std::uint8_t> SendBatch::scratch() {
    // Flushing on a full queue here keeps the next add from doing it, which would mark the slot
    // just handed out as free again.
    if (scratch_used_ == kSlots || count_ == kSlots) flush();
    return scratch_[scratch_used_++];
}

void SendBatch::add(std::span<const std::uint8_t> bytes, const Endpoint& to) {
    if (count_ == kSlots) flush();
    iov_[count_] = {const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    mmsghdr& h = headers_[count_];
    h.msg_hdr = {};
    h.msg_hdr.msg_iov = &iov_[count_];
    h.msg_hdr.msg_iovlen = 1;
    h.msg_hdr.msg_name = &names_[count_];
    h.msg_hdr.msg_namelen = to_sockaddr(to, names_[count_]);
    ++count_;
}

void SendBatch::flush() {
    std::size_t sent = 0;
    while (sent < count_) {
        // An error always concerns the first datagram of the call. If the third of five is
        // refused, the calls return 2, then -1, then 2.
        int n = ::sendmmsg(fd_, headers_.data() + sent, static_cast<unsigned>(count_ - sent),
                           MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            // This datagram is refused (a full send buffer, an unreachable peer): drop it.
            ++sent;
            if (dropped_) dropped_();
            continue;
        }
        sent += static_cast<std::size_t>(n);
    }
    count_ = 0;
    scratch_used_ = 0;
}

} // namespace turn
