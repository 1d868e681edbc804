#include "relay/stun_probe.hpp"

#include "base/big_endian.hpp"
#include "base/random.hpp"
#include "base/sys_error.hpp"
#include "relay/turn/stun_message.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

namespace vexil::relay {

namespace {

constexpr std::size_t kReceiveBuffer = 512;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The first IPv4 address of "host:port", or none.
std::optional<sockaddr_in> resolve_v4(const std::string& server) {
    auto colon = server.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string host = server.substr(0, colon);
    std::string port = server.substr(colon + 1);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return std::nullopt;
    std::optional<sockaddr_in> found;
    for (addrinfo* ai = list; ai; ai = ai->ai_next)
        if (ai->ai_family == AF_INET) {
            found = *reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            break;
        }
    freeaddrinfo(list);
    return found;
}

// The Binding request: type 0x0001, no attributes, the cookie and the transaction ID.
std::array<std::uint8_t, turn::kHeaderSize> binding_request(const turn::TransactionId& id) {
    std::array<std::uint8_t, turn::kHeaderSize> req{0x00, 0x01, 0x00, 0x00};
    write_be32(req, 4, turn::kMagicCookie);
    std::memcpy(req.data() + 8, id.data(), id.size());
    return req;
}

// What one answer says, by the probe's own rules, which are laxer than the relay's codec: the
// header must fit the datagram, the walk stops at the first header that leaves 20 + N, and an
// attribute value that runs past the received bytes spoils the whole datagram.
enum class Verdict { ignore, found };

Verdict read_answer(std::span<const std::uint8_t> answer, const turn::TransactionId& id,
                    asio::ip::udp::endpoint& out) {
    if (answer.size() < turn::kHeaderSize) return Verdict::ignore;
    if (read_be16(answer, 0) != 0x0101) return Verdict::ignore;
    if (read_be32(answer, 4) != turn::kMagicCookie ||
        std::memcmp(answer.data() + 8, id.data(), 12) != 0)
        return Verdict::ignore;
    std::size_t n = read_be16(answer, 2);
    if (n < 4 || turn::kHeaderSize + n > answer.size()) return Verdict::ignore;
    std::size_t end = turn::kHeaderSize + n;
    std::optional<asio::ip::udp::endpoint> mapped;
    for (std::size_t pos = turn::kHeaderSize; pos + 4 <= end;) {
        std::uint16_t type = read_be16(answer, pos);
        std::size_t length = read_be16(answer, pos + 2);
        if (pos + 4 + length > answer.size()) return Verdict::ignore;
        std::span<const std::uint8_t> value = answer.subspan(pos + 4, length);
        if (type == turn::attr::xor_mapped_address) {
            if (auto a = turn::decode_address(value, id, true)) {
                out = *a;
                return Verdict::found;
            }
        } else if (type == turn::attr::mapped_address && !mapped) {
            mapped = turn::decode_address(value, id, false);
        }
        pos += 4 + ((length + 3) & ~std::size_t(3));
    }
    if (!mapped) return Verdict::ignore;
    out = *mapped;
    return Verdict::found;
}

// Asks one server; nothing when it gives no usable answer within its time.
std::optional<asio::ip::udp::endpoint> ask(int fd, const std::string& server,
                                           std::chrono::milliseconds limit) {
    auto address = resolve_v4(server);
    if (!address) return std::nullopt;
    turn::TransactionId id;
    // The first 12 bytes of a fresh version-4 UUID, as the wire has always carried.
    auto uuid = new_uuid_v4_bytes();
    std::memcpy(id.data(), uuid.data(), id.size());
    auto request = binding_request(id);
    if (::sendto(fd, request.data(), request.size(), 0,
                 reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) < 0)
        return std::nullopt;
    std::array<std::uint8_t, kReceiveBuffer> buf{};
    // One deadline for the server from its request: a source that keeps sending what is no
    // usable answer cannot push the end of the probe away.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        sockaddr_in from{};
        socklen_t from_len = sizeof(from);
        ssize_t got = ::recvfrom(fd, buf.data(), buf.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &from_len);
        if (got < 0) return std::nullopt;
        if (from_len != sizeof(from) || from.sin_family != AF_INET ||
            from.sin_addr.s_addr != address->sin_addr.s_addr || from.sin_port != address->sin_port)
            continue;
        asio::ip::udp::endpoint mapped;
        if (read_answer(std::span(buf).first(static_cast<std::size_t>(got)), id, mapped) ==
            Verdict::found)
            return mapped;
    }
}

} // namespace

ProbeSettings builtin_probe_settings() {
    return {{VEXIL_STUN_SERVER_1, VEXIL_STUN_SERVER_2}};
}

Result<asio::ip::udp::endpoint> stun_mapped_address(std::uint16_t port,
                                                    const ProbeSettings& settings) {
    Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return error(last_sys_error_text());
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) < 0)
        return error(last_sys_error_text());
    for (const std::string& server : settings.servers)
        if (auto mapped = ask(fd.get(), server, settings.receive_timeout)) return *mapped;
    return error("stun");
}

} // namespace vexil::relay
