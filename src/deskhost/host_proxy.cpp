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

// From the look at the host on, once a start or a stop that held the slot lock has let go of
// it: the task holds no thread while it waits; the exchange then runs on the blocking pool.
Task<Reply> admitted_and_sent(Runtime& runtime, DesktopHost host, std::string_view origin,
                              ProxyRequest request) {
    auto admitted = admit(host, co_await desk_host_state_lock_async(host));
    if (!admitted) co_return reject(admitted.error());
    // Named: GCC 12 destroys a lambda temporary with captures twice when it stands inside a
    // co_await expression.
    auto sent = [origin, admitted = std::move(*admitted), request = std::move(request)] {
        return exchange(origin, admitted, request);
    };
    auto outcome = co_await runtime.blocking(std::move(sent));
    if (!outcome) co_return reject(outcome.error());
    co_return std::move(*outcome);
}

// The checks and the admission, short of any wait: the exchange on the blocking pool, or a task
// that waits for the slot lock a start or a stop holds.
Next checked_and_admitted(Runtime& runtime, const DesktopHost& host, std::string_view origin,
                          DesktopRequest request) {
    auto checked = check_desktop_request(std::move(request));
    if (!checked) return reject(checked.error());
    std::optional<Result<SlotLock>> lock = desk_host_state_try_lock(host);
    if (!lock) return admitted_and_sent(runtime, host, origin, std::move(*checked));
    auto admitted = admit(host, std::move(*lock));
    if (!admitted) return reject(admitted.error());
    return Work([origin, admitted = std::move(*admitted), request = std::move(*checked)] {
        return exchange(origin, admitted, request);
    });
}

// A long body's checks on a worker, then the admission and the exchange as for a short one.
Task<Reply> checked_on_worker(Runtime& runtime, DesktopHost host, std::string_view origin,
                              DesktopRequest request) {
    Next next = checked_and_admitted(runtime, host, origin, std::move(request));
    if (auto* reply = std::get_if<Reply>(&next)) co_return std::move(*reply);
    if (auto* waiting = std::get_if<Task<Reply>>(&next)) co_return co_await std::move(*waiting);
    auto outcome = co_await runtime.blocking(std::move(std::get<Work>(next)));
    if (!outcome) co_return reject(outcome.error());
    co_return std::move(*outcome);
}

} // namespace

Next desktop_host_request(Runtime& runtime, DesktopHost host, std::string_view origin,
                          DesktopRequest request) {
    // A long body is decoded on a worker, not on the delivering thread; nor on the blocking pool,
    // whose threads may all be taken by exchanges in flight while the limit's refusal must come
    // at once.
    if (request.body_base64 && request.body_base64->size() > kInlineBodyBase64)
        return checked_on_worker(runtime, std::move(host), origin, std::move(request));
    return checked_and_admitted(runtime, host, origin, std::move(request));
}

} // namespace vexil::deskhost
