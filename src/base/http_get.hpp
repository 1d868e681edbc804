// HTTP GET over libcurl, streamed: the answer's status and announced length first, then its
// body chunk by chunk as it arrives. TLS trusts the system certificate store; redirects are
// followed (http and https only); the proxy settings of the environment apply. Blocking: call
// it from a blocking job, never from an event loop. Thread-safe.
#pragma once

#include "base/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vexil {

struct HttpGetRequest {
    std::string url;
    // Extra request headers, "Name: value".
    std::vector<std::string> headers;
    std::string user_agent;
    std::chrono::seconds connect_timeout{30};
    // The transfer fails when nothing arrives for this long.
    std::chrono::seconds stall_timeout{30};
};

struct HttpAnswerHead {
    long status = 0;
    // The Content-Length the server announced, if any.
    std::optional<std::uint64_t> content_length;
};

// Called once with the head before any chunk (also for an empty body); an error stops the
// transfer and is the request's outcome.
using HttpHeadHandler = std::function<Status(const HttpAnswerHead&)>;
using HttpChunkHandler = std::function<Status(std::span<const std::uint8_t>)>;

// Runs the request to its end. Fails with the transport's text (no connection, time-out, TLS)
// or with the first error a handler returned.
Status http_get(const HttpGetRequest& request, const HttpHeadHandler& on_head,
                const HttpChunkHandler& on_chunk);

} // namespace vexil
