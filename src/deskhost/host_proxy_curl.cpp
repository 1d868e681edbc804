#include "deskhost/host_proxy_curl.hpp"

#include "base/base64.hpp"
#include "base/curl_easy.hpp"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <string>
#include <strings.h>

namespace vexil::deskhost {

namespace {

constexpr std::array<const char*, 4> kPassedHeaders = {"content-type", "content-length",
                                                       "x-content-sha256", "retry-after"};

constexpr long kReceiveBuffer = 256 * 1024;

struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

// What the callbacks learn during one exchange.
struct Exchange {
    CURL* easy = nullptr;
    Base64Writer body;
    std::size_t received = 0; // body bytes so far
    bool responded = false;   // the final response's headers have arrived
    bool too_large = false;
};

bool append_header(List& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)list.release();
    list.reset(grown);
    return true;
}

// Called once per header line; the blank line ends a response's headers. An interim (1xx)
// response is followed by the final one, which is the one that counts.
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
    try {
        auto* ex = static_cast<Exchange*>(user);
        const size_t n = size * count;
        if (n > 2 || (n >= 1 && data[0] != '\r' && data[0] != '\n')) return n;
        long code = 0;
        curl_easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 100 && code < 200) return n;
        ex->responded = true;
        curl_off_t length = -1;
        curl_easy_getinfo(ex->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > static_cast<curl_off_t>(kMaxResponseBody)) {
            ex->too_large = true;
            return 0;
        }
        // The text's whole size at once, so that it never moves while it grows.
        if (length > 0) ex->body.reserve(static_cast<size_t>(length));
        return n;
    } catch (...) {
        return 0;
    }
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
    try {
        auto* ex = static_cast<Exchange*>(user);
        const size_t n = size * count;
        if (ex->received + n > kMaxResponseBody) {
            ex->too_large = true;
            return 0;
        }
        ex->received += n;
        ex->body.append({reinterpret_cast<const std::uint8_t*>(data), n});
        return n;
    } catch (...) {
        return 0;
    }
}

bool visible_ascii(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

Headers passed_headers(CURL* easy) {
    Headers out;
    for (const char* name : kPassedHeaders) {
        curl_header* h = nullptr;
        if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK) continue;
        if (visible_ascii(h->value)) out.push_back({name, h->value});
    }
    return out;
}

} // namespace

Result<HostAnswer> send_to_desk_host(std::string_view origin, std::string_view token,
                                     const ProxyRequest& request) {
    ThreadCurlEasy easy;
    CURL* c = easy.get();
    if (c == nullptr) return error("the HTTP client could not be created");

    List headers;
    bool listed = append_header(headers, "X-Orvane-Desktop: " + std::string(token));
    for (const Header& h : request.headers)
        listed = listed && append_header(headers, h.name + ": " + h.value);
    // libcurl would add a form content type to a body the page sent without one, and an
    // "Expect" round trip before a large body.
    if (listed && !request.method.empty() && request.method != "GET") {
        bool typed = false;
        for (const Header& h : request.headers)
            typed = typed || strcasecmp(h.name.c_str(), "content-type") == 0;
        if (!typed) listed = append_header(headers, "Content-Type:");
        listed = listed && append_header(headers, "Expect:");
    }
    if (!listed) return error("the HTTP client could not be created");

    Exchange ex;
    ex.easy = c;
    char message[CURL_ERROR_SIZE] = {};
    const std::string url = std::string(origin) + request.path;
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // The handle is this thread's and serves exchange after exchange, but each exchange has a
    // connection of its own, as a client built for it alone would.
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method != "GET") {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        // An empty body still needs a non-null pointer, or libcurl sends no body at all.
        static const char kEmpty[] = "";
        curl_easy_setopt(c, CURLOPT_POSTFIELDS,
                         request.body.empty() ? static_cast<const void*>(kEmpty)
                                              : request.body.data());
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
    // Large answers arrive in few large pieces: fewer reads and callbacks than the default 16 KiB.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBuffer);

    const CURLcode rc = easy.perform();
    if (ex.too_large) return error("Desktop room response is too large");
    if (rc != CURLE_OK) {
        const std::string text = message[0] != '\0' ? message : curl_easy_strerror(rc);
        return error(
            (ex.responded ? "Desktop room response failed: " : "Desktop room request failed: ") +
            text);
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return HostAnswer{static_cast<std::uint16_t>(status), passed_headers(c), ex.body.finish()};
}

} // namespace vexil::deskhost
