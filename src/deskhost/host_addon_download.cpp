/*
 * Streams one HTTP answer into a file through two libcurl callbacks that share a Download record.
 * on_header waits for the end of the headers, judges the status and opens the file; on_body then
 * counts, writes and reports each piece. Either one stops the transfer by returning 0 and leaves
 * its reason in the record, which download_host_archive prefers to libcurl's own error. The file
 * is flushed to disk before success is returned.
 */
#include "deskhost/host_addon_download.hpp"

#include "base/curl_easy.hpp"
#include "base/sys_error.hpp"
#include "base/unique_fd.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace vexil::deskhost {

namespace {

constexpr std::uint64_t kProgressStep = 262144;

// Lives on the stack of download_host_archive for the whole transfer. The callbacks run on the
// thread inside curl_easy_perform, so the fields need no lock.
struct Download {
    CURL* easy = nullptr;
    const fs::path* path = nullptr;
    std::uint64_t size = 0;
    const ProgressSink* progress = nullptr;
    UniqueFd file;
    long status = 0;          // the answer's status once its headers are in
    bool body_started = false;
    std::uint64_t received = 0;
    // The value of received at the last progress event; the difference decides when the next one
    // is due.
    std::uint64_t reported = 0;
    std::optional<std::string> failure; // ours, ending the transfer
};

// Called once per header line. An exception must not pass through libcurl's C code, so it is
// caught and turned into 0, which libcurl treats as a failed write.
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
    try {
        auto* d = static_cast<Download*>(user);
        const size_t n = size * count;
        // Only the blank line that ends a header block goes on: "\r\n" has 2 bytes and starts with
        // a carriage return, while "Server: x\r\n" returns here.
        if (n > 2 || (n >= 1 && data[0] != '\r' && data[0] != '\n')) return n;
        curl_easy_getinfo(d->easy, CURLINFO_RESPONSE_CODE, &d->status);
        // An interim answer such as 100 is followed by another header block, so the decision waits
        // for that one.
        if (d->status >= 100 && d->status < 200) return n;
        // Redirects end here too, because they are not followed: a 302 fails as "HTTP 302 Found".
        if (d->status < 200 || d->status > 299) {
            d->failure = "Cannot download the desk host: HTTP " + std::to_string(d->status) + " " +
                         std::string(http_reason_phrase(d->status));
            return 0;
        }
        // Opened only after a 2xx status, so a refused answer creates no file. An existing file is
        // emptied first.
        d->file.reset(::open(d->path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!d->file) {
            d->failure = last_sys_error_text();
            return 0;
        }
        d->body_started = true;
        return n;
    } catch (...) {
        return 0;
    }
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
    try {
        auto* d = static_cast<Download*>(user);
        const size_t n = size * count;
        d->received += n;
        // Tested before writing, so the surplus piece never reaches the disk: with a size of 1000
        // and 900 received, a piece of 200 makes 1100 and ends the transfer. Too few bytes pass
        // here; install_host_archive compares the file's size with the record.
        if (d->received > d->size) {
            d->failure = "The desk host download is larger than expected";
            return 0;
        }
        // A write may take only part of the piece, so the loop goes on from the first unwritten
        // byte.
        for (size_t done = 0; done < n;) {
            const ssize_t w = ::write(d->file.get(), data + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                d->failure = last_sys_error_text();
                return 0;
            }
            done += static_cast<size_t>(w);
        }
        // For a size of 300000 in pieces of 16384, the sixteenth piece reaches 262144 and is
        // reported; the next event comes at 300000, although only 37856 bytes were added.
        if (d->received - d->reported >= kProgressStep || d->received == d->size) {
            d->reported = d->received;
            (*d->progress)(Json{{"received", d->received}, {"total", d->size}});
        }
        return n;
    } catch (...) {
        return 0;
    }
}

// Time-outs and failures to connect read "Download stalled: <context>: <error>".
std::string download_error_text(std::string_view context, CURLcode code, const char* message) {
    // libcurl may leave the buffer empty, in which case the general text for the code is used.
    const std::string text = message[0] != '\0' ? message : curl_easy_strerror(code);
    const bool stalled = code == CURLE_OPERATION_TIMEDOUT || code == CURLE_COULDNT_CONNECT ||
                         code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY;
    return (stalled ? "Download stalled: " : "") + std::string(context) + ": " + text;
}

} // namespace

std::string_view http_reason_phrase(long status) {
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
    }
}

Status download_host_archive(const AddOnSource& source, const std::string& url, const fs::path& download,
                             std::uint64_t size, const ProgressSink& progress) {
    const CurlEasy easy = new_curl_easy();
    if (!easy) return error("the HTTP client could not be created");
    CURL* c = easy.get();
    Download d;
    d.easy = c;
    d.path = &download;
    d.size = size;
    d.progress = &progress;
    char message[CURL_ERROR_SIZE] = {};
    // Rounded up to whole seconds, as the option takes no fractions: 1500 ms gives 2499 / 1000 =
    // 2. Rounding down would turn 500 ms into 0, which switches the limit off.
    const long read_seconds = static_cast<long>((source.read_timeout.count() + 999) / 1000);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, source.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its time-outs, which would affect the whole
    // multi-threaded process.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(source.connect_timeout.count()));
    // No byte for the read time: the transfer has stalled.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, read_seconds);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &d);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &d);
    const CURLcode rc = curl_easy_perform(c);
    // Comes before the result code, since a callback's 0 shows up there only as a general write
    // error.
    if (d.failure) return error(*d.failure);
    // The context tells a transfer cut off after the file was opened from one that never got that
    // far.
    if (rc != CURLE_OK)
        return error(download_error_text(d.body_started ? "Download interrupted" : "Cannot download the desk host",
                                         rc, message));
    if (!d.file) {
        // An answer without a body still leaves the (empty) download file.
        d.file.reset(::open(download.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!d.file) return error(last_sys_error_text());
    }
    // Data that cannot be flushed, on a full disk for example, fails the download here. The
    // descriptor closes when d goes out of scope.
    if (::fsync(d.file.get()) != 0) return error(last_sys_error_text());
    return {};
}

} // namespace vexil::deskhost
