// The add-on's download: one GET of the archive from the maker's web host (the
// user agent, no redirects, the environment's proxies, the connect and per-read time limits),
// streamed to a file while it is counted against the record's size, with progress events every
// 256 KiB and at the end, and an fsync before it is handed on. Blocks for the download (run it
// on the blocking pool); thread-safe otherwise.
#pragma once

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

Status download_host_archive(const AddOnSource& source, const std::string& url,
                             const fs::path& download, std::uint64_t size,
                             const ProgressSink& progress);

} // namespace vexil::deskhost
