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

// The running host's token, clearing a host that has exited.
Result<std::string> running_token(const DesktopHost& host) {
    auto lock = desk_host_state_lock(host);
    if (!lock) return std::move(lock).take_error();
    auto& slot = lock->host();
    if (!slot) return error("Desktop host is not running");
    if (!host_still_runs(slot->pid)) {
        clear_exited_host(*lock);
        return error("Desktop host stopped");
    }
    return slot->token;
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

} // namespace

Staged desktop_host_request(DesktopHost host, std::string_view origin, DesktopRequest request) {
    auto checked = check_desktop_request(std::move(request));
    if (!checked) return reject(checked.error());
    auto token = running_token(host);
    if (!token) return reject(token.error());
    auto place = InFlight::take(host);
    if (!place) return reject("Too many desktop room requests");

    return BlockingRest([place = std::make_shared<InFlight>(std::move(*place)), origin,
                         token = std::move(*token), req = std::move(*checked)]() -> Reply {
        auto answer = send_to_desk_host(origin, token, req);
        if (!answer) return reject(answer.error());
        return answer_json(std::move(*answer));
    });
}

} // namespace vexil::deskhost
