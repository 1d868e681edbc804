// HTTP GET over libcurl, streamed: the answer's status and announced length first, then its
// body chunk by chunk as it arrives. TLS trusts the system certificate store; redirects are
// followed (http and https, or https alone) unless the request refuses them; the proxy
// settings of the environment apply. Blocking: call it from a blocking job, never from an
// event loop. Thread-safe.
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
    // When false, a redirect is the answer itself.
    bool follow_redirects = true;
    // When true, neither the URL nor a redirect may lead anywhere but https.
    bool https_only = false;
    std::chrono::milliseconds connect_timeout{30000};
    // The transfer fails when nothing arrives for this long.
    std::chrono::seconds stall_timeout{30};
};

struct HttpAnswerHead {
    long status = 0;
    // The Content-Length the server announced, if any.
    std::optional<std::uint64_t> content_length;
};

// Called once with the head of the final answer, as soon as its header block is in and before
// any chunk (also for an empty body); an error stops the transfer and is the request's outcome.
using HttpHeadHandler = std::function<Status(const HttpAnswerHead&)>;
using HttpChunkHandler = std::function<Status(std::span<const std::uint8_t>)>;

enum class HttpFailure {
    none,
    // No transfer could be set up.
    setup,
    // A handler's error stopped the transfer; the text is the handler's.
    handler,
    // Nothing came in time or no connection could be set up: no name, no connection, a TLS
    // handshake that failed, or no byte for the stall time.
    stalled,
    // Any other failure of the transfer (a connection cut short, too many redirects).
    transport,
};

struct HttpGetOutcome {
    HttpFailure failure = HttpFailure::none;
    // The failure's text: the handler's error or the transport's description.
    std::string text;

    explicit operator bool() const { return failure == HttpFailure::none; }
    Status status() const { return *this ? Status() : Status(error(text)); }
};

// Runs the request to its end.
HttpGetOutcome http_get(const HttpGetRequest& request, const HttpHeadHandler& on_head,
                        const HttpChunkHandler& on_chunk);

} // namespace vexil
