#include "framework/gtk/file_drop.hpp"

#include "base/boundary.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "glib/callback_data.hpp"

#include <string>

namespace vexil {

namespace {

constexpr const char* kUriList = "text/uri-list";

// One drag over one web view, from its first motion to its drop or leave.
class FileDrop {
public:
    FileDrop(GtkApp& app, WebKitWebView* view) : app_(app), view_(view) {}
    FileDrop(const FileDrop&) = delete;
    FileDrop& operator=(const FileDrop&) = delete;

    // Whether the drag is one of files from outside the application's pages.
    static bool takes(GdkDragContext* context) {
        GtkWidget* source = gtk_drag_get_source_widget(context);
        if (source != nullptr && WEBKIT_IS_WEB_VIEW(source)) return false;
        const GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
        for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next)
            if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
        return false;
    }

    // The drag moved to (x, y): the first motion asks for the paths, which the enter event
    // carries; later ones report the position once the drag has entered.
    void on_motion(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time) {
        cancel_leave();
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        x_ = x;
        y_ = y;
        if (phase_ == Phase::outside) {
            phase_ = Phase::entering;
            request_paths(widget, context, time);
        } else if (phase_ == Phase::inside) {
            emit(kDragOverEvent, Json{{"position", position()}});
        }
    }

    // GTK reports a leave before every drop: the leave reaches the page only when no drop
    // follows in the same turn of the main loop.
    void on_leave() {
        leave_ = app_.main_queue().post_cancellable([this] { left(); });
    }

    void on_drop(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time) {
        cancel_leave();
        x_ = x;
        y_ = y;
        phase_ = Phase::dropping;
        request_paths(widget, context, time);
    }

    void on_paths(GdkDragContext* context, GtkSelectionData* data, guint time) {
        Json paths = Json::array();
        if (g_auto(GStrv) uris = gtk_selection_data_get_uris(data)) {
            for (gchar** uri = uris; *uri != nullptr; ++uri)
                if (g_autofree gchar* path = g_filename_from_uri(*uri, nullptr, nullptr))
                    paths.push_back(std::string(path));
        }
        if (phase_ == Phase::dropping) {
            gtk_drag_finish(context, TRUE, FALSE, time);
            phase_ = Phase::outside;
            emit(kDragDropEvent, Json{{"paths", std::move(paths)}, {"position", position()}});
        } else if (phase_ == Phase::entering) {
            phase_ = Phase::inside;
            emit(kDragEnterEvent, Json{{"paths", std::move(paths)}, {"position", position()}});
        }
    }

private:
    enum class Phase { outside, entering, inside, dropping };

    static void request_paths(GtkWidget* widget, GdkDragContext* context, guint time) {
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
    }

    void left() {
        const bool entered = phase_ == Phase::inside;
        phase_ = Phase::outside;
        if (entered) at_boundary("drag leave", [this] { emit(kDragLeaveEvent, nullptr); });
    }

    void cancel_leave() { leave_.cancel(); }

    Json position() const {
        const int factor = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
        return Json{{"x", x_ * factor}, {"y", y_ * factor}};
    }

    void emit(const char* event, Json payload) {
        (void)app_.emit_to(app_.label_of(view_), event, payload);
    }

    GtkApp& app_;
    WebKitWebView* view_;
    Phase phase_ = Phase::outside;
    int x_ = 0;
    int y_ = 0;
    // The leave waiting for the next turn of the main loop; destroying it withdraws the leave.
    MainQueue::Posted leave_;
};

FileDrop& drop_of(gpointer drop) {
    return CallbackData<FileDrop>::of(drop);
}

// Each handler runs before the web view's own and keeps the signal from it for the drags it
// takes; every other drag passes on untouched.
gboolean motion_cb(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                   gpointer drop) {
    if (!FileDrop::takes(context)) return FALSE;
    at_boundary("drag motion", [&] { drop_of(drop).on_motion(widget, context, x, y, time); });
    return TRUE;
}

void leave_cb(GtkWidget* widget, GdkDragContext* context, guint, gpointer drop) {
    if (!FileDrop::takes(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    at_boundary("drag leave", [&] { drop_of(drop).on_leave(); });
}

gboolean drop_cb(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                 gpointer drop) {
    if (!FileDrop::takes(context)) return FALSE;
    at_boundary("drop", [&] { drop_of(drop).on_drop(widget, context, x, y, time); });
    return TRUE;
}

void data_cb(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
             guint time, gpointer drop) {
    if (!FileDrop::takes(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    at_boundary("dropped paths", [&] { drop_of(drop).on_paths(context, data, time); });
}

} // namespace

void install_file_drop(GtkApp& app, WebKitWebView* view) {
    FileDrop* drop = CallbackData<FileDrop>::make(app, view);
    g_object_set_data_full(G_OBJECT(view), "vexil-file-drop", drop, &CallbackData<FileDrop>::free);
    g_signal_connect(view, "drag-motion", G_CALLBACK(motion_cb), drop);
    g_signal_connect(view, "drag-leave", G_CALLBACK(leave_cb), drop);
    g_signal_connect(view, "drag-drop", G_CALLBACK(drop_cb), drop);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(data_cb), drop);
}

} // namespace vexil
