// Finds the inline script elements of an HTML page: script elements without a src attribute,
// whose text between the opening and the closing tag the page policy must hash. Build time only.
#pragma once

#include <string_view>
#include <vector>

namespace vexil::tools {

// The exact text of each inline script element in page order, white space included. Comments
// are skipped; a script element that is never closed runs to the end of the page.
std::vector<std::string_view> inline_scripts(std::string_view html);

} // namespace vexil::tools
