#include "framework/gtk/single_instance.hpp"

#include "base/boundary.hpp"
#include "base/process_arguments.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/single_instance_name.hpp"
#include "glib/callback_data.hpp"
#include "glib/g_object_ptr.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gio/gio.h>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace vexil {

namespace {

// How long a second launch waits for the running instance to take its arguments. The running
// instance answers from its main loop, which may still be starting up.
constexpr int kHandOffTimeoutMs = 25000;
// How often a second launch tries again when the running instance went away between the name
// check and the hand-off.
constexpr int kAttempts = 3;
// RequestName: fail instead of waiting in the queue for the name; the name is ours (now, or
// already).
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

void say(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "single instance: %s\n", text.c_str());
}

std::string message_of(const GError* error) {
    return error != nullptr ? error->message : "unknown error";
}

GVariant* byte_array(std::string_view bytes) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

std::string bytes_of(GVariant* array) {
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(array, &size, 1);
    return size == 0 ? std::string() : std::string(static_cast<const char*>(data), size);
}

// A connection of our own to the session bus, so that closing it releases the name without
// touching a connection that other code (the web engine) shares.
GObjectPtr<GDBusConnection> connect_session_bus(GError** error) {
    g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error);
    if (address == nullptr) return nullptr;
    return GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error));
}

// Whether this connection owns the name now; an error when the bus did not answer.
Result<bool> take_name(GDBusConnection* bus, const std::string& name) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, kBus, kBusPath, kBus, "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr)
        return vexil::error("the bus refused the name " + name + ": " + message_of(error));
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    return answer == kPrimaryOwner || answer == kAlreadyOwner;
}

enum class HandOff { delivered, owner_gone, failed };

// Sends this process's arguments and working folder to the owner of the name.
HandOff hand_over(GDBusConnection* bus, const std::string& name, std::string& failure) {
    GVariantBuilder argv;
    g_variant_builder_init(&argv, G_VARIANT_TYPE("aay"));
    for (const std::string& arg : process_arguments())
        g_variant_builder_add_value(&argv, byte_array(arg));
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, name.c_str(), kSingleInstancePath, single_instance_interface(name).c_str(),
        kSingleInstanceMethod,
        g_variant_new("(@aay@ay)", g_variant_builder_end(&argv), byte_array(ec ? "" : cwd)),
        G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NO_AUTO_START, kHandOffTimeoutMs, nullptr, &error);
    if (reply != nullptr) return HandOff::delivered;
    // No owner any more, or the owner left the bus without answering.
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))
        return HandOff::owner_gone;
    failure = message_of(error);
    return HandOff::failed;
}

class SingleInstancePlugin final : public Plugin {
public:
    explicit SingleInstancePlugin(SecondInstanceHandler on_second_instance)
        : on_second_instance_(std::move(on_second_instance)) {}
    ~SingleInstancePlugin() override { leave_bus(); }

    std::string name() const override { return "single-instance"; }

    Status initialize(GtkApp& app) override {
        app_ = &app;
        const auto name = single_instance_bus_name(app.config().identifier);
        if (!name) {
            say("the application identifier is too long for a bus name; running alone");
            return {};
        }
        g_autoptr(GError) error = nullptr;
        bus_ = connect_session_bus(&error);
        if (bus_ == nullptr) {
            say("no session bus (" + message_of(error) + "); running alone");
            return {};
        }
        // The object is in place before the name is taken, so that every launch that finds the
        // name finds the object too.
        if (!serve(*name, &error)) {
            say("cannot serve second launches (" + message_of(error) + "); running alone");
            leave_bus();
            return {};
        }
        for (int attempt = 1;; ++attempt) {
            Result<bool> owned = take_name(bus_.get(), *name);
            if (!owned) {
                say(owned.error() + "; running alone");
                leave_bus();
                return {};
            }
            if (*owned) return {};
            std::string failure;
            const HandOff outcome = hand_over(bus_.get(), *name, failure);
            if (outcome == HandOff::delivered) {
                // The running instance has the launch; this process ends before any window.
                std::fflush(nullptr);
                std::_Exit(0);
            }
            if (outcome == HandOff::failed || attempt == kAttempts) {
                say("the running instance did not take this launch (" +
                    (failure.empty() ? "it keeps leaving the bus" : failure) + "); running alone");
                leave_bus();
                return {};
            }
        }
    }

    // The name goes with the connection, before a restart starts the next process.
    void shutdown(GtkApp&) override { leave_bus(); }

private:
    // A launch whose caller is being checked.
    struct PendingLaunch {
        SingleInstancePlugin* plugin;
        GDBusMethodInvocation* invocation;
    };

    bool serve(const std::string& name, GError** error) {
        g_autoptr(GDBusNodeInfo) node =
            g_dbus_node_info_new_for_xml(single_instance_interface_xml(name).c_str(), error);
        if (node == nullptr) return false;
        static const GDBusInterfaceVTable vtable{
            &SingleInstancePlugin::on_method_call_cb, nullptr, nullptr, {}};
        // Calls are dispatched on the main context, the one this (main) thread runs.
        registration_ = g_dbus_connection_register_object(
            bus_.get(), kSingleInstancePath, node->interfaces[0], &vtable, this, nullptr, error);
        if (registration_ == 0) return false;
        cancellable_.reset(g_cancellable_new());
        return true;
    }

    static void on_method_call_cb(GDBusConnection* bus, const gchar* sender, const gchar*,
                                  const gchar*, const gchar*, GVariant*,
                                  GDBusMethodInvocation* invocation, gpointer self) {
        // Only the bus reaches this object, and the bus says which user the caller runs as: only a
        // launch of the same user is taken.
        auto* plugin = static_cast<SingleInstancePlugin*>(self);
        at_boundary(
            "a second launch",
            [&] {
                g_dbus_connection_call(
                    bus, kBus, kBusPath, kBus, "GetConnectionUnixUser",
                    g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
                    plugin->cancellable_.get(), &SingleInstancePlugin::on_caller_user_cb,
                    CallbackData<PendingLaunch>::make(PendingLaunch{plugin, invocation}));
            },
            // The second process waits for an answer.
            [&](const std::string& text) {
                g_dbus_method_invocation_return_dbus_error(
                    invocation, "org.freedesktop.DBus.Error.Failed", text.c_str());
            });
    }

    static void on_caller_user_cb(GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<PendingLaunch> launch = CallbackData<PendingLaunch>::take(data);
        at_boundary("a second launch",
                    [&] { take_launch(G_DBUS_CONNECTION(source), result, *launch); });
    }

    static void take_launch(GDBusConnection* bus, GAsyncResult* result,
                            const PendingLaunch& launch) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply = g_dbus_connection_call_finish(bus, result, &error);
        // After a cancel the plugin may be gone: only the invocation is answered.
        if (reply == nullptr) {
            g_dbus_method_invocation_return_dbus_error(
                launch.invocation, "org.freedesktop.DBus.Error.AccessDenied",
                ("the caller's user is unknown: " + message_of(error)).c_str());
            return;
        }
        guint32 uid = 0;
        g_variant_get(reply, "(u)", &uid);
        if (uid != ::geteuid()) {
            g_dbus_method_invocation_return_dbus_error(launch.invocation,
                                                       "org.freedesktop.DBus.Error.AccessDenied",
                                                       "the caller runs as another user");
            return;
        }
        GVariant* params = g_dbus_method_invocation_get_parameters(launch.invocation);
        g_autoptr(GVariant) argv_array = g_variant_get_child_value(params, 0);
        g_autoptr(GVariant) cwd_array = g_variant_get_child_value(params, 1);
        std::vector<std::string> argv;
        for (gsize i = 0, n = g_variant_n_children(argv_array); i < n; ++i) {
            g_autoptr(GVariant) arg = g_variant_get_child_value(argv_array, i);
            argv.push_back(bytes_of(arg));
        }
        const std::string cwd = bytes_of(cwd_array);
        // The second process may end as soon as its launch is taken; the callback comes after.
        g_dbus_method_invocation_return_value(launch.invocation, nullptr);
        launch.plugin->deliver(argv, cwd);
    }

    void deliver(const std::vector<std::string>& argv, const std::string& cwd) {
        if (!on_second_instance_ || app_ == nullptr) return;
        at_boundary("the second-launch handler", [&] { on_second_instance_(*app_, argv, cwd); });
    }

    // Main thread: closing the connection gives the name back to the bus; launches still being
    // checked are cancelled.
    void leave_bus() {
        if (cancellable_ != nullptr) {
            g_cancellable_cancel(cancellable_.get());
            cancellable_.reset();
        }
        if (bus_ == nullptr) return;
        g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
        if (registration_ != 0) g_dbus_connection_unregister_object(bus_.get(), registration_);
        registration_ = 0;
        bus_.reset();
    }

    SecondInstanceHandler on_second_instance_;
    GtkApp* app_ = nullptr;
    GObjectPtr<GDBusConnection> bus_;
    guint registration_ = 0;
    GObjectPtr<GCancellable> cancellable_;
};

} // namespace

std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceHandler on_second_instance) {
    return std::make_unique<SingleInstancePlugin>(std::move(on_second_instance));
}

} // namespace vexil
