// The zoom keys of a window: Ctrl with "+", "=" or "-" (or the keypad's "+" and "-") zooms its
// web view in or out by 0.2 between 0.2 and 10, and Ctrl with "0" (or the keypad's) back to 1,
// the steps of the framework's zoom hotkeys. Each web view keeps its own level. The page sees the
// key first: a key whose keydown it cancels stays the page's. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace vexil {

void install_zoom_keys(WebKitWebView* view);

} // namespace vexil
