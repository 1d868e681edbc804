// Values handed to GLib-based libraries as the data of a callback: a copy on the heap that the
// library frees through the destroy-notify given with it, so that the value lives exactly as
// long as the connection, source or probe that uses it, whoever ends first. Thread-safe as the
// values are.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace vexil {

template <class T> struct CallbackData {
    // A value made on the heap from args, to be freed by free() (or taken back by take()).
    template <class... Args> static T* make(Args&&... args) {
        return new T(std::forward<Args>(args)...);
    }

    static T& of(gpointer data) { return *static_cast<T*>(data); }

    // For a callback that runs once and then owns its data.
    static std::unique_ptr<T> take(gpointer data) {
        return std::unique_ptr<T>(static_cast<T*>(data));
    }

    // The destroy-notify forms: plain, and that of a signal's closure.
    static void free(gpointer data) noexcept { delete static_cast<T*>(data); }
    static void free_closure(gpointer data, GClosure*) noexcept { free(data); }
};

// Connects a signal to a handler whose data is a copy of value, freed when the object or the
// connection goes.
template <class T, class Callback>
gulong connect_owned(gpointer instance, const char* signal, Callback callback, T value,
                     GConnectFlags flags = GConnectFlags(0)) {
    return g_signal_connect_data(instance, signal, G_CALLBACK(callback),
                                 CallbackData<T>::make(std::move(value)),
                                 &CallbackData<T>::free_closure, flags);
}

} // namespace vexil
