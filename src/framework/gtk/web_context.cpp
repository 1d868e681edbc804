#include "framework/gtk/web_context.hpp"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/boundary.hpp"
#include "base/c_handle.hpp"
#include "base/file_ops.hpp"
#include "base/sys_error.hpp"
#include "framework/gtk/app_scheme.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/ipc_bridge.hpp"
#include "framework/gtk/page_messages.hpp"
#include "framework/gtk/webkit_compat.hpp"

namespace vexil {

extern const char kIpcScript[];

namespace {

constexpr const char* kBridgeHandler = "vexil";

void app_scheme_cb(WebKitURISchemeRequest* request, gpointer app) {
    at_boundary(
        "app scheme", [&] { serve_app_request(*static_cast<GtkApp*>(app), request); },
        [&](const std::string& text) {
            g_autoptr(GError) failure =
                g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, text.c_str());
            webkit_uri_scheme_request_finish_error(request, failure);
        });
}

void ipc_scheme_cb(WebKitURISchemeRequest* request, gpointer app) {
    auto* gtk_app = static_cast<GtkApp*>(app);
    at_boundary(
        "ipc scheme", [&] { serve_ipc_request(*gtk_app, request); },
        [&](const std::string& text) { fail_ipc_request(*gtk_app, request, text); });
}

gboolean invoke_message_cb(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer view) {
    auto* web_view = WEBKIT_WEB_VIEW(view);
    auto* app = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(web_view), "vexil-app"));
    std::shared_ptr<PendingReply> pending;
    at_boundary(
        "invoke",
        [&] {
            pending = hold_reply(*app, message, reply);
            handle_invoke_message(*app, web_view, message, pending);
        },
        [&](const std::string& text) { fail_invoke_message(pending, text); });
    return TRUE;
}

std::string bridge_script(const std::string& key) {
    std::string script = kIpcScript;
    const std::string placeholder = "@INVOKE_KEY@";
    script.replace(script.find(placeholder), placeholder.size(), key);
    return script;
}

// The folder of the page extension: the build tree's own when the program runs from it, else the
// installed one beside the program.
std::filesystem::path page_extension_dir() {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string text = program.string();
    const std::string build_root = std::string(VEXIL_BUILD_ROOT) + "/";
    if (text.compare(0, build_root.size(), build_root) == 0) return VEXIL_PAGE_EXTENSION_BUILD_DIR;
    return (program.parent_path() / VEXIL_PAGE_EXTENSION_FROM_PROGRAM).lexically_normal();
}

} // namespace

WebKitWebContext* make_web_context(GtkApp& app) {
    auto data = app.paths().app_data_dir();
    auto cache = app.paths().app_cache_dir();
    g_autoptr(WebKitWebsiteDataManager) manager =
        data && cache
            ? webkit_website_data_manager_new("base-data-directory", data->c_str(),
                                              "base-cache-directory", cache->c_str(), nullptr)
            : webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    // Raw answers and binary channel messages reach the page through the extension; a sandboxed
    // web process sees its folder only when it is mounted there. Web processes of this API run
    // unsandboxed unless the context asks for a sandbox, so the mount is asked for only then (the
    // engine was seen to crash in that call once, in a process that had built a context before).
    const std::filesystem::path extensions = page_extension_dir();
    if (!std::filesystem::is_directory(extensions))
        std::fprintf(stderr,
                     "the page extension folder %s is missing: raw answers will not arrive\n",
                     extensions.c_str());
    else if (webkit_web_context_get_sandbox_enabled(context))
        webkit_web_context_add_path_to_sandbox(context, extensions.c_str(), TRUE);
    webkit_web_context_set_web_extensions_directory(context, extensions.c_str());

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const std::string& scheme : {app.config().scheme, std::string(kIpcScheme)}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
    webkit_web_context_register_uri_scheme(context, app.config().scheme.c_str(), app_scheme_cb,
                                           &app, nullptr);
    webkit_web_context_register_uri_scheme(context, kIpcScheme, ipc_scheme_cb, &app, nullptr);
    return context;
}

WebKitWebView* make_web_view(GtkApp& app) {
    // The view holds the content manager from here on.
    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    const std::string source = bridge_script(app.invoke_key());
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);

    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(),
                                     "user-content-manager", content, nullptr));
    g_object_set_data(G_OBJECT(view), "vexil-app", &app);
    const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(invoke_message_cb), view);
    compat::register_reply_handler(content, kBridgeHandler);
    return view;
}

std::string event_script(std::string_view event, const Json& payload) {
    return "window.__VEXIL__&&window.__VEXIL__.__event(" + dump_json(Json(std::string(event))) +
           "," + dump_json(payload) + ")";
}

namespace {

PageMessage page_message(const char* name, GVariant* params) {
    return {name,
            std::shared_ptr<GVariant>(g_variant_ref_sink(params), FreeWith<g_variant_unref>{}),
            nullptr};
}

// The bytes in a sealed memory file, as a list of that one descriptor.
Result<GUnixFDList*> sealed_memory(const Bytes& bytes) {
    const int fd = memfd_create("page-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return error(last_sys_error_text());
    auto fail = [fd] {
        Error failed = error(last_sys_error_text());
        close(fd);
        return failed;
    };
    if (write_all(fd, bytes) != 0) return fail();
    // The receiver may rely on the size and the bytes staying as they are. F_SEAL_WRITE would
    // also refuse (EBUSY) while the kernel still sees extra references on pages just written, as
    // a page can hold for a moment in another processor's page-list batch; the future-write seal
    // does not wait for those, and the file has no writable mapping that it would leave out.
    constexpr int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL;
    if (fcntl(fd, F_ADD_SEALS, seals) != 0) return fail();
    return g_unix_fd_list_new_from_array(&fd, 1);
}

Result<PageMessage> bytes_message(const char* name, GVariant* params, const Bytes& bytes) {
    PageMessage message = page_message(name, params);
    auto fds = sealed_memory(bytes);
    if (!fds) return fail(fds);
    message.fds.reset(*fds, FreeWith<g_object_unref>{});
    return message;
}

} // namespace

PageMessage channel_json_message(std::uint32_t id, const Json& value) {
    return page_message(page_messages::kChannelJson,
                        g_variant_new("(us)", id, dump_json(value).c_str()));
}

Result<PageMessage> channel_bytes_message(std::uint32_t id, const Bytes& bytes) {
    return bytes_message(page_messages::kChannelBytes, g_variant_new("(u)", id), bytes);
}

Result<PageMessage> answer_bytes_message(std::uint64_t call, const Bytes& bytes) {
    return bytes_message(page_messages::kAnswerBytes,
                         g_variant_new("(t)", static_cast<guint64>(call)), bytes);
}

void send_to_page(WebKitWebView* view, const PageMessage& message) {
    WebKitUserMessage* user_message =
        webkit_user_message_new_with_fd_list(message.name, message.params.get(), message.fds.get());
    webkit_web_view_send_message_to_page(view, user_message, nullptr, nullptr, nullptr);
}

} // namespace vexil
