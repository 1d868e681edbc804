/*
 * Fetches the desk host archive over HTTP into a file and answers the SHA-256 of the bytes
 * written. `http_get` drives a `Download` through two handlers: the head handler judges the status
 * and opens the file, then the chunk handler counts, writes, hashes and reports progress. An error
 * from either handler becomes the answer's text unchanged, while transfer failures get a context
 * in front. Once the transfer succeeds, the file is synced and closed before the digest is read. A
 * failure leaves whatever was written in place, as nothing here deletes the file.
 */
#include "deskhost/addon/host_addon_download.hpp"

#include "base/file_ops.hpp"
#include "base/http_get.hpp"
#include "base/sys_error.hpp"
#include "deskhost/addon/host_addon_sha256.hpp"

#include <cerrno>
#include <fcntl.h>

namespace vexil::deskhost {

namespace {

// The least number of bytes between two reports, counted from the last report and not from fixed
// marks. With chunks of 100000 bytes the first report comes at 300000 and the next at 600000.
constexpr std::uint64_t kProgressStep = 262144;

// The download file, made when the answer turns out to be a success, and what has gone into it:
// its length and its SHA-256, taken from the very chunks written.
struct Download {
    const fs::path* path = nullptr;
    std::uint64_t size = 0;
    const ProgressSink* progress = nullptr;
    FileOps* ops = nullptr;
    OpsFd file;
    Sha256 sha;
    std::uint64_t received = 0;
    std::uint64_t reported = 0;

    Status on_head(const HttpAnswerHead& head) {
        // Redirects are not followed, so a 302 ends here too, as "HTTP 302 Found". The test comes
        // before the open, so a refused answer neither creates the file nor empties an existing
        // one.
        if (head.status < 200 || head.status > 299)
            return error("Cannot download the desk host: HTTP " + std::to_string(head.status) +
                         " " + std::string(http_reason_phrase(head.status)));
        // O_TRUNC drops what an earlier attempt left; otherwise old bytes could remain behind the
        // new ones and the digest would not describe the file.
        file = OpsFd(*ops, ops->open(path->string(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
        if (!file) return error(last_sys_error_text());
        return {};
    }

    Status on_chunk(std::span<const std::uint8_t> chunk) {
        // Counted before writing, so the chunk that would go past the expected size never reaches
        // the disk. An answer that ends short is no error here; `install_host_archive` compares
        // the file's length with the record's.
        received += chunk.size();
        if (received > size) return error("The desk host download is larger than expected");
        if (write_all(file.get(), chunk, *ops) != 0) return error(last_sys_error_text());
        // Hashed only after the whole chunk was written, so the digest covers the file's content
        // and nothing else.
        sha.update(chunk);
        // The second condition gives the closing report even when fewer than `kProgressStep` bytes
        // came since the last one.
        if (received - reported >= kProgressStep || received == size) {
            reported = received;
            (*progress)(Json{{"received", received}, {"total", size}});
        }
        return {};
    }
};

// What a failed download answers: a handler's own text as it stands; a failure of the transfer
// in its context, "Download stalled: " first when nothing came in time.
std::string download_error_text(const HttpGetOutcome& outcome, bool body_started) {
    // Setup and handler failures return at once with a complete text; the other cases leave the
    // switch to be put in context below.
    switch (outcome.failure) {
    case HttpFailure::setup: return "the HTTP client could not be created";
    case HttpFailure::handler: return outcome.text;
    case HttpFailure::stalled:
    case HttpFailure::transport:
    case HttpFailure::none: break;
    }
    const std::string context =
        body_started ? "Download interrupted" : "Cannot download the desk host";
    // A stall after the body began reads "Download stalled: Download interrupted: " and then the
    // transfer's own text.
    return (outcome.failure == HttpFailure::stalled ? "Download stalled: " : "") + context + ": " +
           outcome.text;
}

} // namespace

// Answers views of string literals, so the result stays valid for the whole run. A code outside
// the table still gets a text, which keeps the message in `on_head` complete.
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

Result<std::string> download_host_archive(const AddOnSource& source, const std::string& url,
                                          const fs::path& download, std::uint64_t size,
                                          const ProgressSink& progress, FileOps& ops) {
    // The values follow the field order of `Download`, so a field moved there must be moved here.
    // The descriptor -1 stands for no file yet; `on_head` replaces it.
    Download d{&download, size, &progress, &ops, OpsFd(ops, -1), {}, 0, 0};
    HttpGetRequest request{url, {}, source.user_agent};
    request.follow_redirects = false;
    request.connect_timeout = source.connect_timeout;
    // Rounded up to whole seconds: 1500 ms becomes 2 s, and a limit below one second becomes 1 s
    // where truncation would give 0.
    request.stall_timeout = std::chrono::ceil<std::chrono::seconds>(source.read_timeout);
    const HttpGetOutcome outcome = http_get(
        request, [&d](const HttpAnswerHead& head) { return d.on_head(head); },
        [&d](std::span<const std::uint8_t> chunk) { return d.on_chunk(chunk); });
    // The file is open only once `on_head` has accepted the answer, so its state tells an
    // interrupted body from a download that never began.
    if (!outcome) return error(download_error_text(outcome, static_cast<bool>(d.file)));
    // The result of close is checked as well, because a write error may show up only there.
    if (ops.fsync(d.file.get()) != 0 || d.file.close() != 0) return error(last_sys_error_text());
    std::string digest = d.sha.hex();
    // An empty digest means that the hasher failed at setup or at some later update; it must not
    // be passed on as the digest of the file.
    if (digest.empty()) return error("the SHA-256 digest could not be set up");
    return digest;
}

} // namespace vexil::deskhost
