#include "base/http_get.hpp"

#include "base/boundary.hpp"
#include "base/c_handle.hpp"
#include "base/curl_easy.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <string_view>

namespace vexil {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

struct Transfer {
    CURL* curl = nullptr;
    bool follow_redirects = true;
    const HttpHeadHandler* on_head = nullptr;
    const HttpChunkHandler* on_chunk = nullptr;
    // The answer whose headers are coming in named a redirect target.
    bool location_seen = false;
    bool head_seen = false;
    // The handler's error that stopped the transfer.
    std::optional<Error> stopped;

    // At the end of an answer's header block: whether it is the final answer, the one whose
    // body follows. Interim (1xx) answers are not, nor redirects that libcurl goes on to follow.
    bool final_answer(long status) const {
        if (status >= 100 && status < 200) return false;
        return !(follow_redirects && location_seen && status >= 300 && status < 400);
    }

    Status deliver_head(long status) {
        head_seen = true;
        HttpAnswerHead head{status, std::nullopt};
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length >= 0)
            head.content_length = static_cast<std::uint64_t>(length);
        return (*on_head)(head);
    }

    // Runs a handler; its error, or an exception (which must not cross libcurl), stops the
    // transfer.
    template <class Call> bool run(Call&& call) {
        at_boundary(
            "download",
            [&] {
                if (Status s = call(); !s) stopped = fail(s);
            },
            [&](const std::string& text) { stopped = error(text); });
        return !stopped;
    }
};

// libcurl's header callback: one header line at a time, of every answer, the interim ones and
// the redirects included; a line of its own ends an answer's header block.
std::size_t on_header_cb(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (t->head_seen) return n; // trailers
    if (line.starts_with("HTTP/")) {
        t->location_seen = false;
        return n;
    }
    if (starts_with_ignoring_case(line, "location:")) {
        t->location_seen = true;
        return n;
    }
    if (line != "\r\n" && line != "\n") return n;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!t->final_answer(status)) return n;
    return t->run([&] { return t->deliver_head(status); }) ? n : 0;
}

// libcurl's write callback: the body of the final answer.
std::size_t on_write_cb(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    return t->run([&] {
        return (*t->on_chunk)({reinterpret_cast<const std::uint8_t*>(data), n});
    })
               ? n
               : 0;
}

// Nothing came in time, or no connection could be set up: no name, no connection, or a TLS
// handshake that failed (the peer's certificate not trusted, no protocol or cipher in common).
bool is_stall(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT: return true;
    default: return false;
    }
}

} // namespace

HttpGetOutcome http_get(const HttpGetRequest& request, const HttpHeadHandler& on_head,
                        const HttpChunkHandler& on_chunk) {
    const CurlEasy curl = new_curl_easy();
    if (!curl) return {HttpFailure::setup, "cannot start an HTTP request"};
    curl_slist* list = nullptr;
    for (const std::string& h : request.headers)
        list = curl_slist_append(list, h.c_str());
    const CHandle<curl_slist, curl_slist_free_all> headers(list);

    Transfer transfer;
    transfer.curl = curl.get();
    transfer.follow_redirects = request.follow_redirects;
    transfer.on_head = &on_head;
    transfer.on_chunk = &on_chunk;
    char message[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    const char* protocols = request.https_only ? "https" : "http,https";
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    // A proxy tunnel's own answer is no answer of the server's.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header_cb);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write_cb);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

    const CURLcode rc = curl_easy_perform(c);
    if (transfer.stopped) return {HttpFailure::handler, std::move(transfer.stopped->text)};
    if (rc != CURLE_OK)
        return {is_stall(rc) ? HttpFailure::stalled : HttpFailure::transport,
                message[0] != '\0' ? message : curl_easy_strerror(rc)};
    if (!transfer.head_seen) {
        // A redirect that libcurl declined to follow ended the transfer: it is the answer.
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (!transfer.run([&] { return transfer.deliver_head(status); }))
            return {HttpFailure::handler, std::move(transfer.stopped->text)};
    }
    return {};
}

} // namespace vexil
