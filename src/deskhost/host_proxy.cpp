#include "deskhost/host_proxy.hpp"

#include "deskhost/host_proxy_exchange.hpp"

#include <memory>
#include <optional>

namespace vexil::deskhost {

namespace {

// One place in the count of requests in flight, given back exactly once when it goes, whichever
// way the request ends (an abandoned one included).
class InFlight {
public:
    static std::optional<InFlight> take(const DesktopHost& host) {
        if (host.in_flight->fetch_add(1) >= kMaxInFlight) {
            host.in_flight->fetch_sub(1);
            return std::nullopt;
        }
        return InFlight(host.in_flight);
    }
    InFlight(InFlight&&) noexcept = default;
    InFlight& operator=(InFlight&&) = delete;
    ~InFlight() {
        if (count_) count_->fetch_sub(1);
    }

private:
    explicit InFlight(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) {}
    std::shared_ptr<std::atomic<std::size_t>> count_;
};

// The running host's token, clearing a host that has exited. The lock goes when this returns.
Result<std::string> running_token(Result<SlotLock> lock) {
    if (!lock) return fail(lock);
    auto& slot = lock->host();
    if (!slot) return error("Desktop host is not running");
    if (!host_still_runs(slot->pid)) {
        clear_exited_host(*lock);
        return error("Desktop host stopped");
    }
    return slot->token;
}

// The look at the host when the slot lock is free now; none while a start or a stop holds it.
std::optional<Result<std::string>> running_token_now(const DesktopHost& host) {
    std::optional<Result<SlotLock>> lock = desk_host_state_try_lock(host);
    if (!lock) return std::nullopt;
    return running_token(std::move(*lock));
}

// The answer's body text is moved into the reply, not copied.
Json answer_json(HostAnswer answer) {
    Json headers = Json::object();
    for (const Header& h : answer.headers)
        headers[h.name] = h.value;
    Json out = Json::object();
    out["status"] = answer.status;
    out["headers"] = std::move(headers);
    out["bodyBase64"] = std::move(answer.body_base64);
    return out;
}

// File-local, so that its frame may hold the file's own types.
Task<Reply> proxied(DesktopHost host, std::string_view origin, Status edition,
                    DesktopRequest request) {
    if (!edition) co_return fail(edition);
    auto checked = check_desktop_request(std::move(request));
    if (!checked) co_return fail(checked);
    std::optional<Result<std::string>> token = running_token_now(host);
    // A start or a stop holds the slot lock: the task waits for it without holding a thread.
    if (!token) token = running_token(co_await desk_host_state_lock_async(host));
    if (!*token) co_return error(token->error());
    const std::optional<InFlight> place = InFlight::take(host);
    if (!place) co_return error("Too many desktop room requests");
    auto answer = co_await send_to_desk_host(origin, std::move(**token), std::move(*checked));
    if (!answer) co_return fail(answer);
    co_return answer_json(std::move(*answer));
}

} // namespace

Task<Reply> desktop_host_request(DesktopHost host, std::string_view origin, Status edition,
                                 DesktopRequest request) {
    return proxied(std::move(host), origin, std::move(edition), std::move(request));
}

} // namespace vexil::deskhost
