// The application's extension of the web process: it receives the messages of page_messages.hpp
// and hands them to the bridge script of the page, bytes as an ArrayBuffer.
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/gtk/page_messages.hpp"

namespace {

namespace messages = vexil::page_messages;

// Calls window.__VEXIL__[method](number, value) in the page's own world; a page without the
// bridge script (another site, or a page being replaced) gets nothing.
void call_bridge(JSCContext* context, const char* method, double number, JSCValue* value) {
    g_autoptr(JSCValue) bridge = jsc_context_get_value(context, "__VEXIL__");
    if (jsc_value_is_object(bridge)) {
        g_autoptr(JSCValue) result = jsc_value_object_invoke_method(
            bridge, method, G_TYPE_DOUBLE, number, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    }
}

// Reads all of fd into data, which holds size bytes.
bool read_all(int fd, guint8* data, gsize size) {
    for (gsize done = 0; done < size;) {
        const ssize_t n = pread(fd, data + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<gsize>(n);
    }
    return true;
}

// Marks the 2 MiB-aligned part of [data, data + size) for huge pages while the bytes are read into
// it, and withdraws the mark after. A new buffer's pages are first touched by that read, and a
// fault for each 4 KiB page is most of what a large read costs where faults are dear (in a virtual
// machine); one for each 2 MiB is not. The mark goes once the pages are in, so that the engine's
// later use of that memory gets no huge pages it did not ask for. Both calls are hints: a kernel
// or a mapping that refuses them changes nothing but the speed.
class HugePagesWhileFilled {
public:
    HugePagesWhileFilled(guint8* data, gsize size) {
        constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
        const auto begin = reinterpret_cast<std::uintptr_t>(data);
        const std::uintptr_t from = (begin + huge - 1) & ~(huge - 1);
        const std::uintptr_t to = (begin + size) & ~(huge - 1);
        if (to <= from) return;
        start_ = reinterpret_cast<void*>(from);
        if (madvise(start_, to - from, MADV_HUGEPAGE) == 0) length_ = to - from;
    }
    ~HugePagesWhileFilled() {
        if (length_ != 0) madvise(start_, length_, MADV_NOHUGEPAGE);
    }
    HugePagesWhileFilled(const HugePagesWhileFilled&) = delete;
    HugePagesWhileFilled& operator=(const HugePagesWhileFilled&) = delete;

private:
    void* start_ = nullptr;
    gsize length_ = 0;
};

// A new ArrayBuffer with the bytes of the message's sealed memory file, or null. The engine keeps
// array memory in a region of its own, so the bytes are read into memory it allocated.
JSCValue* array_buffer(JSCContext* context, WebKitUserMessage* message) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (fds == nullptr || g_unix_fd_list_get_length(fds) != 1) return nullptr;
    const int fd = g_unix_fd_list_get(fds, 0, nullptr);
    if (fd < 0) return nullptr;
    struct stat st {};
    JSCValue* buffer = nullptr;
    if (fstat(fd, &st) == 0) {
        const auto size = static_cast<gsize>(st.st_size);
        g_autoptr(JSCValue) array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
        auto* data = static_cast<guint8*>(jsc_value_typed_array_get_data(array, nullptr));
        bool read = false;
        {
            const HugePagesWhileFilled hint(data, size);
            read = read_all(fd, data, size);
        }
        if (read) buffer = jsc_value_typed_array_get_buffer(array);
    }
    close(fd);
    return buffer;
}

// What each message carries and which method of the bridge takes it: the number comes first in
// the parameters; the value is the JSON text that follows it or the bytes of the message's file.
struct Delivery {
    const char* message;
    const char* params;
    const char* method;
    bool bytes;
};

constexpr Delivery kDeliveries[] = {
    {messages::kChannelJson, "(us)", "__channel", false},
    {messages::kChannelBytes, "(u)", "__channel", true},
    {messages::kAnswerBytes, "(t)", "__answer", true},
};

double number_of(GVariant* params) {
    g_autoptr(GVariant) first = g_variant_get_child_value(params, 0);
    return g_variant_is_of_type(first, G_VARIANT_TYPE_UINT32)
               ? g_variant_get_uint32(first)
               : static_cast<double>(g_variant_get_uint64(first));
}

gboolean on_user_message_cb(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    const char* name = webkit_user_message_get_name(message);
    GVariant* params = webkit_user_message_get_parameters(message);
    const Delivery* delivery = nullptr;
    for (const Delivery& d : kDeliveries)
        if (std::strcmp(name, d.message) == 0 && params != nullptr &&
            g_variant_is_of_type(params, G_VARIANT_TYPE(d.params)))
            delivery = &d;
    if (delivery == nullptr) return FALSE;

    // The main frame's accessor is marked deprecated for pages whose frames live in several
    // processes; the application's pages are one process each, where it stays exact.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_autoptr(JSCContext) context = webkit_frame_get_js_context(frame);
    g_autoptr(JSCValue) value = nullptr;
    if (delivery->bytes) {
        value = array_buffer(context, message);
    } else {
        const char* json = nullptr;
        g_variant_get_child(params, 1, "&s", &json);
        value = jsc_value_new_from_json(context, json);
    }
    if (value != nullptr) call_bridge(context, delivery->method, number_of(params), value);
    return TRUE;
}

void on_page_created_cb(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message_cb), nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created_cb), nullptr);
}
