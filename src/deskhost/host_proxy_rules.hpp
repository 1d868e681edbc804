// What the desk room proxy lets through to the desk host: the page's request record, the
// allowlist of methods, routes and queries, the two headers a page may set, and the limits on
// the body and the time. A request that passes comes out as the exact request to send.
// Thread-safe (pure).
#pragma once

#include "base/command_call.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexil::deskhost {

inline constexpr std::size_t kMaxBodyBase64 = 5592409;
inline constexpr std::size_t kMaxRequestBody = 4194304;
inline constexpr std::size_t kMaxResponseBody = 12582912;
inline constexpr std::size_t kMaxInFlight = 32;
inline constexpr std::string_view kUnsupportedPathText =
    "Unsupported desktop room request path or method";

// The command's argument `request` as the page wrote it.
struct DesktopRequest {
    std::string path;
    std::string method;
    Headers headers; // in the object's order; a name given twice keeps its last value
    std::optional<std::string> body_base64;
    std::optional<std::uint64_t> timeout_ms;
};

// Reads the argument, or describes the mismatch in the argument reader's words.
Result<DesktopRequest> read_desktop_request(const Json& value);

// The request to send, once every rule has passed.
struct ProxyRequest {
    std::string method; // upper case
    std::string path;   // route and query, unchanged
    Headers headers;    // the accepted page headers, names as the page wrote them
    Bytes body;
    std::chrono::milliseconds timeout{10000};
};

// Whether the upper-case method, the route and the query text match one row of the allowlist.
bool route_allowed(std::string_view method, std::string_view route, std::string_view query);

// The rules in their order: method, path, allowlist, headers, body, GET without a body; the
// first breach answers its text.
Result<ProxyRequest> check_desktop_request(DesktopRequest request);

} // namespace vexil::deskhost
