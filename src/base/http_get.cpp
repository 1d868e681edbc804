#include "base/http_get.hpp"

#include "base/curl_easy.hpp"

#include <curl/curl.h>

#include <memory>

namespace vexil {

namespace {

struct Transfer {
    CURL* curl = nullptr;
    const HttpHeadHandler* on_head = nullptr;
    const HttpChunkHandler* on_chunk = nullptr;
    bool head_seen = false;
    // The handler's error that stopped the transfer.
    std::optional<Status> stopped;

    Status deliver_head() {
        head_seen = true;
        HttpAnswerHead head;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length >= 0)
            head.content_length = static_cast<std::uint64_t>(length);
        return (*on_head)(head);
    }
};

// libcurl's write callback: the body of the last answer, redirects already followed. It
// catches everything, since an exception must not cross libcurl.
std::size_t on_write_cb(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    try {
        if (!t->head_seen) {
            if (Status s = t->deliver_head(); !s) {
                t->stopped = std::move(s);
                return 0;
            }
        }
        const std::size_t n = size * count;
        if (Status s = (*t->on_chunk)({reinterpret_cast<const std::uint8_t*>(data), n}); !s) {
            t->stopped = std::move(s);
            return 0;
        }
        return n;
    } catch (const std::exception& e) {
        t->stopped = error(e.what());
    } catch (...) {
        t->stopped = error("the download was stopped by a failure");
    }
    return 0;
}

} // namespace

Status http_get(const HttpGetRequest& request, const HttpHeadHandler& on_head,
                const HttpChunkHandler& on_chunk) {
    const CurlEasy curl = new_curl_easy();
    if (!curl) return error("cannot start an HTTP request");
    curl_slist* list = nullptr;
    for (const std::string& h : request.headers) list = curl_slist_append(list, h.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);

    Transfer transfer{curl.get(), &on_head, &on_chunk, false, std::nullopt};
    char message[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write_cb);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

    const CURLcode rc = curl_easy_perform(c);
    if (transfer.stopped) return std::move(*transfer.stopped);
    if (rc != CURLE_OK) return error(message[0] != '\0' ? message : curl_easy_strerror(rc));
    if (!transfer.head_seen) return transfer.deliver_head();
    return {};
}

} // namespace vexil
