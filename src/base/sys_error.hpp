// System error texts in the one form the pages see: the C library's description of the error
// number in the C locale (never the user's language), then " (os error N)".
#pragma once

#include <string>

namespace vexil {

// "No such file or directory (os error 2)". Thread-safe.
std::string sys_error_text(int errnum);

// The same for the current errno.
std::string last_sys_error_text();

} // namespace vexil
