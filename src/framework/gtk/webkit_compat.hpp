// The one place that knows about differences between WebKitGTK versions: everything else in the
// window layer calls these helpers instead of version-dependent API. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or newer is required (request bodies of custom schemes, replies to messages)"
#endif

namespace vexil::compat {

// Runs a script in the page's own world without waiting for its result.
inline void run_script(WebKitWebView* view, const char* script, gssize length) {
    webkit_web_view_evaluate_javascript(view, script, length, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

// Registers the message handler `name` whose messages the page can await an answer for.
inline void register_reply_handler(WebKitUserContentManager* manager, const char* name) {
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, name, nullptr);
}

} // namespace vexil::compat
