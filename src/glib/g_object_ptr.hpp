// Ownership of GObjects (GstObjects included) that outlive one scope: members, results and
// captures. A local that lives in one scope may use GLib's own g_autoptr (and g_autofree for
// strings) instead. Thread-safe as the objects themselves are.
#pragma once

#include <glib-object.h>

#include "base/c_handle.hpp"

namespace vexil {

// One reference to a GObject, dropped with the pointer.
template <class T> using GObjectPtr = CHandle<T, g_object_unref>;

// Adopts a reference that the caller already owns.
template <class T> GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

// Takes a new reference.
template <class T> GObjectPtr<T> retain(T* object) {
    if (object != nullptr) g_object_ref(object);
    return GObjectPtr<T>(object);
}

} // namespace vexil
