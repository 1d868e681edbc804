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

Result<fs::path> file_of(Invocation& inv) {
    const std::string path = inv.string("path");
    auto data_dir = inv.app().paths().app_data_dir();
    if (!data_dir) return std::move(data_dir).take_error();
    return store_file(*data_dir, path);
}

std::shared_ptr<Store> store_of(Invocation& inv) {
    auto store = resource_table(inv.app()).get<Store>(inv.u32("rid"));
    if (!store) throw CommandError(store.error());
    return *store;
}

// A command that reads the store of its "rid" argument.
void add_reader(CommandTable& t, const char* command, Json (*answer)(const Json& entries)) {
    t.add_sync(name(command),
               [answer](Invocation& inv) -> Reply { return answer(store_of(inv)->snapshot()); });
}

} // namespace

void add_store_commands(CommandTable& t) {
    auto collection = std::make_shared<StoreCollection>();
    t.add_sync(name("load"), [collection](Invocation& inv) -> Reply {
        auto file = file_of(inv);
        if (!file) return reject(file.error());
        const Json options = call_options(inv);
        const Json* d = json_member(options, "defaults");
        Json defaults = d != nullptr ? *d : Json::object();
        auto data_dir = inv.app().paths().app_data_dir();
        auto rid =
            collection->load(resource_table(inv.app()), *file, *data_dir, std::move(defaults));
        if (!rid) return reject(rid.error());
        return Json(*rid);
    });
    t.add_sync(name("get_store"), [collection](Invocation& inv) -> Reply {
        auto file = file_of(inv);
        if (!file) return reject(file.error());
        auto rid = collection->find(resource_table(inv.app()), *file);
        return rid ? Json(*rid) : Json(nullptr);
    });
    t.add_sync(name("set"), [](Invocation& inv) -> Reply {
        auto store = store_of(inv);
        const std::string key = inv.string("key");
        const auto value =
            inv.record<Json>("value", [](const Json& v) -> Result<Json> { return v; });
        return to_reply(store->set(key, *value));
    });
    t.add_sync(name("get"), [](Invocation& inv) -> Reply {
        auto value = store_of(inv)->get(inv.string("key"));
        return Json::array({value ? *value : Json(nullptr), value.has_value()});
    });
    t.add_sync(name("has"), [](Invocation& inv) -> Reply {
        return Json(store_of(inv)->get(inv.string("key")).has_value());
    });
    t.add_sync(name("delete"), [](Invocation& inv) -> Reply {
        return to_reply(store_of(inv)->remove(inv.string("key")));
    });
    t.add_sync(name("clear"),
               [](Invocation& inv) -> Reply { return to_reply(store_of(inv)->clear()); });
    t.add_sync(name("reset"),
               [](Invocation& inv) -> Reply { return to_reply(store_of(inv)->reset()); });
    t.add_sync(name("reload"),
               [](Invocation& inv) -> Reply { return to_reply(store_of(inv)->reload()); });
    t.add_sync(name("save"),
               [](Invocation& inv) -> Reply { return to_reply(store_of(inv)->save()); });
    add_reader(t, "keys", [](const Json& e) {
        Json out = Json::array();
        for (auto& [k, v] : e.items())
            out.push_back(k);
        return out;
    });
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
