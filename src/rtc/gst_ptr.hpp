// Owning handles for the GStreamer and GLib objects the adapter holds (GObjects themselves through
// GObjectPtr), so that every reference the adapter takes is given back on every path. Adapter
// files only. Thread-safe as the objects they hold are.
#pragma once

#include <glib-object.h>
#include <gst/gst.h>

#include "base/c_handle.hpp"
#include "glib/callback_data.hpp"
#include "glib/g_object_ptr.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace vexil::rtc::gst {

using StructurePtr = CHandle<GstStructure, gst_structure_free>;
using CapsPtr = CHandle<GstCaps, gst_caps_unref>;
using PromisePtr = CHandle<GstPromise, gst_promise_unref>;
using ErrorPtr = CHandle<GError, g_error_free>;
using CharPtr = CHandle<gchar, g_free>;
using ArrayPtr = CHandle<GArray, g_array_unref>;

inline std::string take_text(gchar* text) {
    CharPtr owned(text);
    return owned ? std::string(owned.get()) : std::string();
}

// Whether the element was made by the factory of that name.
inline bool made_by(GstElement* element, std::string_view factory) {
    GstElementFactory* made = gst_element_get_factory(element);
    return made != nullptr && std::string_view(GST_OBJECT_NAME(made)) == factory;
}

// Drops an element that was made and never added to a bin, whose reference is still floating.
inline void discard_unadded(GstElement* element) {
    if (element != nullptr) gst_object_unref(gst_object_ref_sink(element));
}

// The state that connect_owned gave a handler as a shared pointer.
template <class State> State& state_of(gpointer data) {
    return *CallbackData<std::shared_ptr<State>>::of(data);
}

// The transceivers of a webrtcbin, in the order they were made.
inline ArrayPtr transceivers_of(GstElement* webrtc) {
    GArray* list = nullptr;
    g_signal_emit_by_name(webrtc, "get-transceivers", &list);
    return ArrayPtr(list);
}

// Starts GStreamer once for the process; the error text when it cannot start.
bool init_gstreamer(std::string& error_text);

} // namespace vexil::rtc::gst
