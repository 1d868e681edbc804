// libcurl easy handles for the program's HTTP clients. The library's process-wide set-up runs
// once, before the first handle, and every socket a handle opens is close-on-exec, so that a
// child the program starts meanwhile (the desk host, an installer) inherits none of them. Only
// libcurl adapters include this. Thread-safe.
#pragma once

#include <curl/curl.h>

#include "base/c_handle.hpp"

namespace vexil {

using CurlEasy = CHandle<CURL, curl_easy_cleanup>;

// A new easy handle, or null when libcurl cannot make one.
CurlEasy new_curl_easy();

// The calling thread's own easy handle, lent for one exchange and reset to libcurl's defaults
// (sockets close-on-exec as above) when the loan ends, so that no option of one exchange reaches
// the next. The thread's handle and the multi handle that runs its exchanges are built on its
// first loan and kept (with the multi handle's wake-up socket pair, made close-on-exec here, and
// the receive buffer), so that a thread running exchange after exchange builds them once. The
// connection cache survives a reset too: a borrower that wants a new connection each time sets
// CURLOPT_FORBID_REUSE. One loan at a time per thread.
class ThreadCurlEasy {
public:
    ThreadCurlEasy();
    ~ThreadCurlEasy();
    ThreadCurlEasy(const ThreadCurlEasy&) = delete;
    ThreadCurlEasy& operator=(const ThreadCurlEasy&) = delete;

    // Null when libcurl could not make the handles.
    CURL* get() const { return easy_; }

    // Runs the exchange set up on get() to its end, as curl_easy_perform would.
    CURLcode perform();

private:
    CURLM* multi_ = nullptr;
    CURL* easy_ = nullptr;
};

} // namespace vexil
