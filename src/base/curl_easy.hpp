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

} // namespace vexil
