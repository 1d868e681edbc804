/*
 * Turns a page's calls into operations on stores that are addressed by resource number. load and
 * get_store answer such a number, and the other commands look it up in the application's resource
 * table. Each handler works in two steps: it takes its arguments out of the Invocation, then
 * returns a Work that holds them by value and does the operation. load and get_store share one
 * StoreCollection, kept alive by the handlers that hold it.
 */
#include "plugins/store_commands.hpp"

#include <memory>

#include "framework/ipc_router.hpp"
#include "plugins/call_options.hpp"
#include "plugins/store.hpp"

namespace vexil::plugins {

namespace {

std::string name(const char* command) {
    return plugin_command_name("store", command);
}

// The file of a store: the path is checked against the data folder's real path on the disk.
Result<fs::path> file_of(const AppHandle& app, const std::string& path) {
    auto data_dir = app.paths().app_data_dir();
    if (!data_dir) return fail(data_dir);
    return store_file(*data_dir, path);
}

// Throws CommandError when the number names no store. Handlers call this before their Work exists,
// so a bad number never gets as far as the operation; the shared pointer then keeps the store
// alive until the Work is gone.
std::shared_ptr<Store> store_of(Invocation& inv) {
    auto store = resource_table(inv.app()).get<Store>(inv.u32("rid"));
    if (!store) throw CommandError(store.error());
    return *store;
}

// Every store command runs on the window's lane: a change is saved before it answers, and a page
// may read right after a change it did not await.
void add(CommandTable& t, const char* command, Handler handler) {
    t.add(name(command), Runs::window_lane, std::move(handler));
}

// A command that acts on the store of its "rid" argument (and no other argument).
void add_acting(CommandTable& t, const char* command, Reply (*act)(Store& store)) {
    // act is a plain function pointer, so the lambdas given to add_acting must capture nothing.
    add(t, command, [act](Invocation& inv) -> Next {
        return Work([act, store = store_of(inv)] { return act(*store); });
    });
}

// A command that reads the store of its "rid" argument.
void add_reader(CommandTable& t, const char* command, Json (*answer)(const Json& entries)) {
    add(t, command, [answer](Invocation& inv) -> Next {
        return Work(
            [answer, store = store_of(inv)]() -> Reply { return answer(store->snapshot()); });
    });
}

} // namespace

void add_store_commands(CommandTable& t) {
    auto collection = std::make_shared<StoreCollection>();
    add(t, "load", [collection](Invocation& inv) -> Next {
        const std::string path = inv.string("path");
        const Json options = call_options(inv);
        // d points into options, which ends with this handler, so the defaults are copied out
        // before the Work is made.
        const Json* d = json_member(options, "defaults");
        Json defaults = d != nullptr ? *d : Json::object();
        // The Work is mutable because it moves its defaults into the collection; it can do so only
        // once.
        return Work([collection, app = inv.call().app, path, defaults]() mutable -> Reply {
            auto file = file_of(*app, path);
            if (!file) return fail(file);
            auto data_dir = app->paths().app_data_dir();
            auto rid =
                collection->load(resource_table(*app), *file, *data_dir, std::move(defaults));
            if (!rid) return fail(rid);
            return Json(*rid);
        });
    });
    add(t, "get_store", [collection](Invocation& inv) -> Next {
        return Work([collection, app = inv.call().app, path = inv.string("path")]() -> Reply {
            auto file = file_of(*app, path);
            if (!file) return fail(file);
            // When the collection finds no store for the file, the answer is null and not an
            // error.
            auto rid = collection->find(resource_table(*app), *file);
            return rid ? Json(*rid) : Json(nullptr);
        });
    });
    add(t, "set", [](Invocation& inv) -> Next {
        auto store = store_of(inv);
        const std::string key = inv.string("key");
        const auto value =
            inv.record<Json>("value", [](const Json& v) -> Result<Json> { return v; });
        return Work([store, key, value = *value] { return to_reply(store->set(key, value)); });
    });
    add(t, "get", [](Invocation& inv) -> Next {
        return Work([store = store_of(inv), key = inv.string("key")]() -> Reply {
            auto value = store->get(key);
            // The second element tells a stored null from a missing key: the first answers [null,
            // true], the second [null, false].
            return Json::array({value ? *value : Json(nullptr), value.has_value()});
        });
    });
    add(t, "has", [](Invocation& inv) -> Next {
        return Work([store = store_of(inv), key = inv.string("key")]() -> Reply {
            return Json(store->get(key).has_value());
        });
    });
    add(t, "delete", [](Invocation& inv) -> Next {
        return Work([store = store_of(inv), key = inv.string("key")] {
            return to_reply(store->remove(key));
        });
    });
    add_acting(t, "clear", [](Store& s) { return to_reply(s.clear()); });
    add_acting(t, "reset", [](Store& s) { return to_reply(s.reset()); });
    add_acting(t, "reload", [](Store& s) { return to_reply(s.reload()); });
    add_acting(t, "save", [](Store& s) { return to_reply(s.save()); });
    add_reader(t, "keys", [](const Json& e) {
        Json out = Json::array();
        for (auto& [k, v] : e.items())
            out.push_back(k);
        return out;
    });
    // keys, values and entries walk the entries the same way, but each command takes its own
    // snapshot, so their positions match only if the store did not change between the calls.
    add_reader(t, "values", [](const Json& e) {
        Json out = Json::array();
        for (auto& [k, v] : e.items())
            out.push_back(v);
        return out;
    });
    add_reader(t, "entries", [](const Json& e) {
        Json out = Json::array();
        for (auto& [k, v] : e.items())
            out.push_back(Json::array({k, v}));
        return out;
    });
    add_reader(t, "length", [](const Json& e) { return Json(e.size()); });
}

} // namespace vexil::plugins
