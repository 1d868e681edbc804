// The program's identity as the build fixes it.
#pragma once

namespace vexil::app {

inline constexpr const char* kIdentifier = "app.thevexil";
inline constexpr const char* kVersion = VEXIL_VERSION;

} // namespace vexil::app
