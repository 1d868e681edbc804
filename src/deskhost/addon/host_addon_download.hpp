// The add-on's download: one GET of the archive from the maker's web host (the
// user agent, no redirects, the environment's proxies, the connect and per-read time limits),
// streamed to a file while it is counted against the record's size and hashed, with progress
// events every 256 KiB and at the end, and an fsync before it is handed on with its SHA-256, so
// that the install knows the digest without reading the archive again. Blocks for the download
// (run it on the blocking pool); thread-safe otherwise.
#pragma once

#include "base/file_ops.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/result.hpp"
#include "deskhost/desk_host_build.hpp"

#include <cstdint>
#include <functional>
#include <string_view>

namespace vexil::deskhost {

inline constexpr std::string_view kProgressEvent = "vexil://host-addon-progress";

// {"received": n, "total": size}.
using ProgressSink = std::function<void(const Json&)>;

// The standard reason phrase of an HTTP status, or "<unknown status code>".
std::string_view http_reason_phrase(long status);

// The SHA-256 of what was written to the download file, as 64 lower-case hexadecimal digits.
Result<std::string> download_host_archive(const AddOnSource& source, const std::string& url,
                                          const fs::path& download, std::uint64_t size,
                                          const ProgressSink& progress,
                                          FileOps& ops = real_file_ops());

} // namespace vexil::deskhost
