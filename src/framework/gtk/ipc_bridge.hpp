// The command bridge's two doors into the native side: JSON invokes arrive as script messages
// that the page awaits an answer for; raw bodies arrive as POST requests of the ipc scheme. Both
// become a CommandCall for the router. Main thread only (WebKit calls these there); the answers
// may come from any thread.
#pragma once

#include <memory>
#include <string>

#include <webkit2/webkit2.h>

namespace vexil {

class GtkApp;

// The ipc scheme's handler: one raw-body call from a page.
void serve_ipc_request(GtkApp& app, WebKitURISchemeRequest* request);

// A script message's reply, answered once (a later answer is dropped), on the main thread.
struct PendingReply;
std::shared_ptr<PendingReply> hold_reply(GtkApp& app, JSCValue* message,
                                         WebKitScriptMessageReply* reply);

// Answers a request of the ipc scheme, or a script message, with the failure that kept it from
// being handled, as the page receives any command's rejection; nothing when it was answered.
void fail_ipc_request(GtkApp& app, WebKitURISchemeRequest* request, const std::string& text);
void fail_invoke_message(const std::shared_ptr<PendingReply>& pending, const std::string& text);
// The bridge's message handler: one JSON invoke from a page.
void handle_invoke_message(GtkApp& app, WebKitWebView* view, JSCValue* message,
                           const std::shared_ptr<PendingReply>& pending);

} // namespace vexil
