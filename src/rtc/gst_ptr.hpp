// Owning handles for the GStreamer and GLib objects the adapter holds, so that every reference
// the adapter takes is given back on every path. Adapter files only. Thread-safe as the objects
// they hold are.
#pragma once

#include <glib-object.h>
#include <gst/gst.h>

#include <memory>
#include <string>
#include <string_view>

namespace vexil::rtc::gst {

struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct StructureFree {
    void operator()(GstStructure* s) const { gst_structure_free(s); }
};
struct CapsUnref {
    void operator()(GstCaps* c) const { gst_caps_unref(c); }
};
struct PromiseUnref {
    void operator()(GstPromise* p) const { gst_promise_unref(p); }
};
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};

// A GObject (GstObject included) reference.
template <class T> using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using StructurePtr = std::unique_ptr<GstStructure, StructureFree>;
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;
using PromisePtr = std::unique_ptr<GstPromise, PromiseUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using CharPtr = std::unique_ptr<gchar, GFree>;

// Adopts a reference that the caller already owns.
template <class T> ObjectPtr<T> adopt(T* object) {
    return ObjectPtr<T>(object);
}
// Takes a new reference.
template <class T> ObjectPtr<T> retain(T* object) {
    if (object != nullptr) g_object_ref(object);
    return ObjectPtr<T>(object);
}

inline std::string take_text(gchar* text) {
    CharPtr owned(text);
    return owned ? std::string(owned.get()) : std::string();
}

// Whether the element was made by the factory of that name.
inline bool made_by(GstElement* element, std::string_view factory) {
    GstElementFactory* made = gst_element_get_factory(element);
    return made != nullptr && std::string_view(GST_OBJECT_NAME(made)) == factory;
}

// Connects a signal to a handler that owns a copy of state; the copy lives as long as the
// connection (it is freed when the object or the connection goes), not as long as the caller.
template <class State, class Callback>
gulong connect_owned(gpointer instance, const char* signal, Callback callback,
                     std::shared_ptr<State> state) {
    auto* holder = new std::shared_ptr<State>(std::move(state));
    return g_signal_connect_data(
        instance, signal, G_CALLBACK(callback), holder,
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<State>*>(data); },
        GConnectFlags(0));
}

template <class State> State& state_of(gpointer data) {
    return **static_cast<std::shared_ptr<State>*>(data);
}

// Runs the body of a C callback: an exception must not unwind through GLib, and a callback has
// no one to report it to.
template <class F> void guarded(F f) {
    try {
        f();
    } catch (...) {
    }
}

// Starts GStreamer once for the process; the error text when it cannot start.
bool init_gstreamer(std::string& error_text);

} // namespace vexil::rtc::gst
