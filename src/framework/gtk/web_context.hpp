// The WebKit side of the application: its web context with the application's scheme, the
// command bridge's scheme and the page extension, web views with the injected bridge script, the
// script that carries events and the messages that carry channel messages and raw answers to a
// page. Main thread only unless marked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit2.h>

#include "base/json.hpp"
#include "base/result.hpp"

namespace vexil {

class GtkApp;

// A web context whose data lives in the application's folders, with both schemes registered
// secure and CORS-enabled.
WebKitWebContext* make_web_context(GtkApp& app);

// A web view of the application's context with the bridge script and its message handler.
WebKitWebView* make_web_view(GtkApp& app);

// The script that delivers an event to a page's listeners.
std::string event_script(std::string_view event, const Json& payload);
// One message of page_messages.hpp for a page: built on any thread, sent on the main thread.
// Bytes travel in a sealed memory file; making one may fail with the system's error text.
struct PageMessage {
    const char* name;
    std::shared_ptr<GVariant> params;
    std::shared_ptr<GUnixFDList> fds;
};
PageMessage channel_json_message(std::uint32_t id, const Json& value);
Result<PageMessage> channel_bytes_message(std::uint32_t id, const Bytes& bytes);
Result<PageMessage> answer_bytes_message(std::uint64_t call, const Bytes& bytes);
void send_to_page(WebKitWebView* view, const PageMessage& message);

} // namespace vexil
