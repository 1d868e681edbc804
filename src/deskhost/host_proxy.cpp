#include "deskhost/host_proxy.hpp"

#include "deskhost/host_proxy_curl.hpp"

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

// A request let through to the host: its token and its place in flight.
struct Admission {
    std::string token;
    std::shared_ptr<const InFlight> place;
};

// The running host's token, clearing a host that has exited. The lock goes when this returns.
Result<std::string> running_token(Result<SlotLock> lock) {
    if (!lock) return std::move(lock).take_error();
    auto& slot = lock->host();
    if (!slot) return error("Desktop host is not running");
    if (!host_still_runs(slot->pid)) {
        clear_exited_host(*lock);
        return error("Desktop host stopped");
    }
    return slot->token;
}

// The look at the running host under the given lock, then a place in flight (outside the lock).
Result<Admission> admit(const DesktopHost& host, Result<SlotLock> lock) {
    auto token = running_token(std::move(lock));
    if (!token) return std::move(token).take_error();
    auto place = InFlight::take(host);
    if (!place) return error("Too many desktop room requests");
    return Admission{std::move(*token), std::make_shared<const InFlight>(std::move(*place))};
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

Reply exchange(std::string_view origin, const Admission& admitted, const ProxyRequest& request) {
    auto answer = send_to_desk_host(origin, admitted.token, request);
    if (!answer) return reject(answer.error());
    return answer_json(std::move(*answer));
}

// From the look at the host on, on the blocking pool: waits for the slot lock as long as a start
// or a stop holds it.
Reply admitted_and_sent(const DesktopHost& host, std::string_view origin,
                        const ProxyRequest& request) {
    auto admitted = admit(host, desk_host_state_lock(host));
    if (!admitted) return reject(admitted.error());
    return exchange(origin, *admitted, request);
}

// The checks and the admission, short of any wait: a start or a stop that holds the slot lock is
// waited for on the blocking pool.
Settled checked_and_admitted(const DesktopHost& host, std::string_view origin,
                             DesktopRequest request) {
    auto checked = check_desktop_request(std::move(request));
    if (!checked) return reject(checked.error());
    std::optional<Result<SlotLock>> lock = desk_host_state_try_lock(host);
    if (!lock) {
        return BlockingRest([host, origin, request = std::move(*checked)] {
            return admitted_and_sent(host, origin, request);
        });
    }
    auto admitted = admit(host, std::move(*lock));
    if (!admitted) return reject(admitted.error());
    return BlockingRest([origin, admitted = std::move(*admitted), request = std::move(*checked)] {
        return exchange(origin, admitted, request);
    });
}

} // namespace

Staged desktop_host_request(DesktopHost host, std::string_view origin, DesktopRequest request) {
    // A long body is decoded on a worker, not on the delivering thread; nor on the blocking pool,
    // whose threads may all be taken by exchanges in flight while the limit's refusal must come
    // at once.
    if (request.body_base64 && request.body_base64->size() > kInlineBodyBase64) {
        return WorkerRest([host = std::move(host), origin, request = std::move(request)]() mutable {
            return checked_and_admitted(host, origin, std::move(request));
        });
    }
    Settled settled = checked_and_admitted(host, origin, std::move(request));
    return std::visit([](auto&& how) -> Staged { return std::move(how); }, std::move(settled));
}

} // namespace vexil::deskhost
