/*
 * Checks who frees the data handed to GLib callbacks, and when. A probe writes a line to a log
 * when its callback runs and when it is destroyed, so comparing the whole log proves the order and
 * that each probe is freed once. The tests cover the three ends such data can meet: the object
 * goes, the connection goes, or a source is removed before it runs.
 */
#include "glib/callback_data.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vexil::testing {
namespace {

// Callback data that records what was done with it.
struct Probe {
    std::vector<std::string>* log;
    std::string name;
    Probe(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
    // Clears the source's log so that a moved-from probe dies silently. Otherwise the temporary
    // passed to connect_owned would add a "freed" line of its own.
    Probe(Probe&& other) noexcept : log(other.log), name(std::move(other.name)) {
        other.log = nullptr;
    }
    ~Probe() {
        if (log != nullptr) log->push_back("freed " + name);
    }
};

void on_notify_cb(GObject*, GParamSpec*, gpointer data) {
    const Probe& probe = CallbackData<Probe>::of(data);
    probe.log->push_back("ran " + probe.name);
}

// Emits the object's "notify" signal, as a property change would.
void notify(GObject* object) {
    GParamSpec* spec = g_param_spec_int("size", nullptr, nullptr, 0, 10, 0, G_PARAM_READWRITE);
    // A new spec carries a floating reference; sinking it makes it ours, and the unref below gives
    // it back. The detail "size" also reaches handlers connected to plain "notify".
    g_signal_emit_by_name(object, "notify::size", g_param_spec_ref_sink(spec));
    g_param_spec_unref(spec);
}

TEST(ConnectOwned, TheDataLivesAsLongAsTheObjectThatCallsWithIt) {
    std::vector<std::string> log;
    GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    connect_owned(object, "notify", on_notify_cb, Probe(&log, "a"));
    notify(object);
    notify(object);
    EXPECT_EQ(log, (std::vector<std::string>{"ran a", "ran a"}));
    // This is the last reference, so the object is finalised here and its handlers go with it.
    g_object_unref(object);
    EXPECT_EQ(log, (std::vector<std::string>{"ran a", "ran a", "freed a"}));
}

TEST(ConnectOwned, TheDataGoesWithTheConnection) {
    std::vector<std::string> log;
    GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    const gulong first = connect_owned(object, "notify", on_notify_cb, Probe(&log, "a"));
    connect_owned(object, "notify", on_notify_cb, Probe(&log, "b"));
    // Frees "a" at once though the object lives on; "b" has its own data and still runs.
    g_signal_handler_disconnect(object, first);
    EXPECT_EQ(log, (std::vector<std::string>{"freed a"}));
    notify(object);
    EXPECT_EQ(log, (std::vector<std::string>{"freed a", "ran b"}));
    g_object_unref(object);
    EXPECT_EQ(log, (std::vector<std::string>{"freed a", "ran b", "freed b"}));
}

TEST(CallbackData, ASourceThatIsRemovedUnrunFreesItsData) {
    std::vector<std::string> log;
    // No main loop turns in this test, so the callback cannot run, and the free function passed as
    // destroy notify is what releases the data.
    const guint source = g_idle_add_full(
        G_PRIORITY_DEFAULT, [](gpointer) { return G_SOURCE_REMOVE; },
        CallbackData<Probe>::make(&log, "idle"), &CallbackData<Probe>::free);
    g_source_remove(source);
    EXPECT_EQ(log, (std::vector<std::string>{"freed idle"}));
}

} // namespace
} // namespace vexil::testing
