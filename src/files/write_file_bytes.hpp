// The write_file_bytes command: replaces a file with the bytes of a raw command body, the
// target named by the percent-encoded request header "x-path". Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/command_call.hpp"
#include "base/file_ops.hpp"
#include "files/path_scope.hpp"

namespace vexil::files {

// Runs the checks in their fixed order (body, header present, header text, UTF-8, empty path,
// scope), then writes atomically through ops. The first failing check gives the error text.
Status write_file_bytes(PathScope& scope, const Payload& body, const Headers& headers,
                        FileOps& ops = real_file_ops());

} // namespace vexil::files
