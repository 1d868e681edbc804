// The build-flavour gate: the quit protocol and the desk host work only in the release and the
// beta build, which are recognised by their application identifiers. Thread-safe (pure).
#pragma once

#include "base/result.hpp"

#include <string_view>

namespace vexil::shell {

inline constexpr std::string_view kHostingEditionText =
    "Desktop hosting is available only in The Vexil";

// Passes when identifier is byte for byte "app.thevexil" or "app.thevexil.beta"; otherwise
// fails with kHostingEditionText.
Status check_hosting_edition(std::string_view identifier);

} // namespace vexil::shell
