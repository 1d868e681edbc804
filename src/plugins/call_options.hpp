// The optional "options" object that the framework's plugin commands take beside their
// arguments. Unknown or mistyped members fall back to their defaults.
#pragma once

#include "base/invocation.hpp"

namespace vexil::plugins {

// The call's "options" argument when it is an object, else an empty object.
Json call_options(const Invocation& inv);

// A boolean member, or fallback.
bool option_flag(const Json& options, const char* key, bool fallback);

} // namespace vexil::plugins
