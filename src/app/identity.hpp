// The program's identity as the build fixes it.
#pragma once

#include "config/build_settings.hpp"

namespace vexil::app {

inline constexpr const char* kIdentifier = config::kIdentifier;
inline constexpr const char* kVersion = config::kVersionText;

} // namespace vexil::app
