// Ownership of GObjects that outlive one scope: members, results and captures. A local that
// lives in one scope uses GLib's own g_autoptr (and g_autofree for strings) instead. The objects
// are the window layer's, so main thread only.
#pragma once

#include <glib-object.h>

#include <memory>

namespace vexil {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// One reference to a GObject, dropped with the pointer.
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

} // namespace vexil
