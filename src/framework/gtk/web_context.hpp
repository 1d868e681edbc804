// The WebKit side of the application: its web context with the application's scheme and the
// command bridge's scheme, web views with the injected bridge script, and the scripts that carry
// events and channel messages to a page. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "base/json.hpp"

namespace vexil {

class GtkApp;

// A web context whose data lives in the application's folders, with both schemes registered
// secure and CORS-enabled.
WebKitWebContext* make_web_context(GtkApp& app);

// A web view of the application's context with the bridge script and its message handler.
WebKitWebView* make_web_view(GtkApp& app);

// The script that delivers an event to a page's listeners.
std::string event_script(std::string_view event, const Json& payload);
// The scripts that deliver one channel message to a page.
std::string channel_json_script(std::uint32_t id, const Json& value);
std::string channel_bytes_script(std::uint32_t id, const Bytes& bytes);

// Scheme handlers (web_context.cpp registers them).
void serve_app_request(GtkApp& app, WebKitURISchemeRequest* request);
void serve_ipc_request(GtkApp& app, WebKitURISchemeRequest* request);
// The bridge's message handler: one JSON invoke from a page.
void handle_invoke_message(GtkApp& app, WebKitWebView* view, JSCValue* message,
                           WebKitScriptMessageReply* reply);

} // namespace vexil
