/*
 * Registers the clipboard commands and carries them out with GTK on the main thread. Each handler
 * copies what it needs from the invocation and returns a LaterWork, which is given the Answer.
 * Writing and clearing answer before the work returns, while reading answers from a GTK callback
 * once the clipboard's owner has delivered. Images pass through GdkPixbuf both ways:
 * decode_image() on writing, png_of() on reading.
 */
#include "framework/gtk/clipboard_plugin.hpp"

#include "base/boundary.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "glib/callback_data.hpp"
#include "glib/g_object_ptr.hpp"

namespace vexil {

namespace {

constexpr const char* kNoText = "the clipboard holds no text";
constexpr const char* kNoImage = "the clipboard holds no image";

GtkClipboard* clipboard() {
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

// The encoded image of a raw body as a pixbuf, or the decoder's complaint.
Result<GObjectPtr<GdkPixbuf>> decode_image(const Bytes& bytes) {
    g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
    g_autoptr(GError) err = nullptr;
    // Closing is part of decoding: an image cut short may only be reported here, so its result
    // counts like that of the write.
    const bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &err) &&
                    gdk_pixbuf_loader_close(loader, &err);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the pixbuf and is released at return, so the result needs a reference of its
    // own.
    if (pixbuf != nullptr) return GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)));
    // A loader has to be closed before it is released, and a failed write skips the close above.
    // The error is already in err, so none is asked for.
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    std::string text = "the image cannot be decoded";
    if (err != nullptr) text += std::string(": ") + err->message;
    return error(text);
}

Reply png_of(GdkPixbuf* pixbuf) {
    g_autofree gchar* buffer = nullptr;
    gsize size = 0;
    g_autoptr(GError) err = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &err, nullptr))
        return Error{std::string("the image cannot be encoded: ") + (err ? err->message : "")};
    // The bytes are copied because g_autofree releases GTK's buffer at return.
    return Bytes(reinterpret_cast<std::uint8_t*>(buffer),
                 reinterpret_cast<std::uint8_t*>(buffer) + size);
}

LaterWork read_text_work() {
    return [](const Answer& answer) {
        // The request returns before the text is there, so the callback owns a copy of the answer
        // and frees it after use. GTK passes null when there is no text, which becomes an error
        // reply.
        gtk_clipboard_request_text(
            clipboard(),
            [](GtkClipboard*, const gchar* text, gpointer data) {
                const std::unique_ptr<Answer> answer = CallbackData<Answer>::take(data);
                at_boundary("clipboard text", [&] {
                    (*answer)(text != nullptr ? Reply(Json(text)) : Reply(Error{kNoText}));
                });
            },
            CallbackData<Answer>::make(answer));
    };
}

LaterWork read_image_work() {
    return [](const Answer& answer) {
        gtk_clipboard_request_image(
            clipboard(),
            [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
                const std::unique_ptr<Answer> answer = CallbackData<Answer>::take(data);
                at_boundary("clipboard image", [&] {
                    (*answer)(pixbuf != nullptr ? png_of(pixbuf) : Reply(Error{kNoImage}));
                });
            },
            CallbackData<Answer>::make(answer));
    };
}

class ClipboardPlugin final : public Plugin {
public:
    std::string name() const override { return "clipboard-manager"; }

    Status initialize(GtkApp& app) override {
        add(app, "write_text", [](Invocation& inv) -> LaterWork {
            // Copied out here, because the work runs with the answer alone and must not refer to
            // inv.
            const std::string text = inv.string("text");
            return [text](const Answer& answer) {
                gtk_clipboard_set_text(clipboard(), text.data(), static_cast<gint>(text.size()));
                answer(Json(nullptr));
            };
        });
        add(app, "read_text", [](Invocation&) { return read_text_work(); });
        add(app, "write_image", [](Invocation& inv) -> LaterWork {
            const auto* raw = std::get_if<RawBody>(&inv.call().payload);
            if (raw == nullptr) throw CommandError("the image must be sent as the call's raw body");
            // Sharing the pointer keeps the body alive until the work runs, without copying the
            // image.
            std::shared_ptr<const Bytes> bytes = raw->bytes;
            return [bytes](const Answer& answer) {
                auto pixbuf = decode_image(*bytes);
                // Decoding comes before the clipboard is touched, so an undecodable image leaves
                // its contents as they were.
                if (!pixbuf) return answer(fail(pixbuf));
                gtk_clipboard_set_image(clipboard(), pixbuf->get());
                answer(Json(nullptr));
            };
        });
        add(app, "read_image", [](Invocation&) { return read_image_work(); });
        add(app, "clear", [](Invocation&) -> LaterWork {
            return [](const Answer& answer) {
                // Owning the clipboard with nothing to offer empties it, whoever held it before.
                static const GtkTargetEntry kNothing{const_cast<gchar*>("vexil/nothing"), 0, 0};
                // GTK needs a target table to take ownership, hence the one placeholder format.
                // The callback that should supply its data sets none, so asking for that format
                // yields nothing either.
                gtk_clipboard_set_with_data(
                    clipboard(), &kNothing, 1,
                    [](GtkClipboard*, GtkSelectionData*, guint, gpointer) {}, nullptr, nullptr);
                answer(Json(nullptr));
            };
        });
        return {};
    }

private:
    static void add(GtkApp& app, const char* command, Handler fn) {
        // Runs::main because GTK may be used only from the main thread.
        app.router().plugin_commands().add(plugin_command_name("clipboard-manager", command),
                                           Runs::main, std::move(fn));
    }
};

} // namespace

std::unique_ptr<Plugin> make_clipboard_plugin() {
    return std::make_unique<ClipboardPlugin>();
}

} // namespace vexil
