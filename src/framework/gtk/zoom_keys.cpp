#include "framework/gtk/zoom_keys.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vexil {

namespace {

constexpr double kStep = 0.2;
constexpr double kMinLevel = 0.2;
constexpr double kMaxLevel = 10;

enum class Zoom { in, out, reset };

std::optional<Zoom> zoom_of(const GdkEventKey& key) {
    // Shift is allowed: it is how "+" is typed on many layouts.
    const guint held = key.state & gtk_accelerator_get_default_mod_mask();
    if ((held & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK) return std::nullopt;
    switch (key.keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add: return Zoom::in;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract: return Zoom::out;
    case GDK_KEY_0:
    case GDK_KEY_KP_0: return Zoom::reset;
    default: return std::nullopt;
    }
}

double zoomed(double level, Zoom zoom) {
    if (zoom == Zoom::reset) return 1;
    const double next = level + (zoom == Zoom::in ? kStep : -kStep);
    // Whole hundredths, so that repeated steps land on the same levels as from 1.
    return std::clamp(std::round(next * 100) / 100, kMinLevel, kMaxLevel);
}

// Connected after the web view's own handler, which passes on only the keys that the page did
// not handle.
gboolean key_press_cb(GtkWidget* widget, GdkEventKey* key, gpointer) {
    const auto zoom = zoom_of(*key);
    if (!zoom) return FALSE;
    WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
    webkit_web_view_set_zoom_level(view, zoomed(webkit_web_view_get_zoom_level(view), *zoom));
    return TRUE;
}

} // namespace

void install_zoom_keys(WebKitWebView* view) {
    g_signal_connect_after(view, "key-press-event", G_CALLBACK(key_press_cb), nullptr);
}

} // namespace vexil
