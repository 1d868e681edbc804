/*
 * Drives the store commands through the harness against real files in a temporary data folder.
 * Loading a path gives a resource id, and the later calls name the store by that id until it is
 * closed. Changes are written to the file as they are made, so the tests check both the answers
 * and the file's text. The last test uses the store class directly to make a save fail.
 */
#include "plugins/store_commands.hpp"

#include "plugin_home.hpp"
#include "plugins/app_commands.hpp"
#include "plugins/store.hpp"

namespace vexil::plugins {
namespace {

using namespace vexil::testing;

class StoreCommands : public PluginHome {
protected:
    // The resource commands are needed too, because a store is closed through them and not through
    // a store command.
    StoreCommands() {
        add_store_commands(harness_.table());
        add_resources_commands(harness_.table());
    }

    Reply call(const char* command, Json args) {
        return harness_.call(std::string("plugin:store|") + command, std::move(args));
    }
    Json load(const std::string& path, Json options = Json::object()) {
        return json_of(call("load", {{"path", path}, {"options", std::move(options)}}));
    }
};

TEST_F(StoreCommands, ChangesAreSavedAtOnceAndSurviveANewStart) {
    const Json rid = load("settings.json", {{"defaults", {{"theme", "light"}}}});
    ASSERT_TRUE(rid.is_number_unsigned());
    // The answer is a pair of the value and whether the key was found, so a stored null can be
    // told from a missing key.
    EXPECT_EQ(json_of(call("get", {{"rid", rid}, {"key", "theme"}})), Json::array({"light", true}));
    EXPECT_EQ(json_of(call("get", {{"rid", rid}, {"key", "none"}})), Json::array({nullptr, false}));
    ASSERT_TRUE(
        answered_null(call("set", {{"rid", rid}, {"key", "zoom"}, {"value", {{"level", 1.5}}}})));
    ASSERT_TRUE(answered_null(call("set", {{"rid", rid}, {"key", "theme"}, {"value", "dark"}})));
    EXPECT_EQ(json_of(call("keys", {{"rid", rid}})), Json::array({"theme", "zoom"}));
    EXPECT_EQ(json_of(call("entries", {{"rid", rid}})),
              Json::parse(R"([["theme","dark"],["zoom",{"level":1.5}]])"));
    EXPECT_EQ(json_of(call("length", {{"rid", rid}})), 2);
    EXPECT_EQ(json_of(call("has", {{"rid", rid}, {"key", "zoom"}})), true);
    // Loading the same path again gives the same store, and get_store finds it.
    EXPECT_EQ(load("settings.json"), rid);
    EXPECT_EQ(json_of(call("get_store", {{"path", "settings.json"}})), rid);
    EXPECT_TRUE(answered_null(call("get_store", {{"path", "other.json"}})));

    // The file is whole JSON, and no temporary file is left beside it.
    EXPECT_EQ(Json::parse(read(app_data() / "settings.json")),
              Json::parse(R"({"theme":"dark","zoom":{"level":1.5}})"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app_data()), {}), 1);

    // Another start of the program: a fresh command table over the same folders.
    CommandHarness again("app.test");
    add_store_commands(again.table());
    // No defaults are given this time, so the value "dark" can only have come from the file.
    const Json rid2 = json_of(again.call("plugin:store|load", {{"path", "settings.json"}}));
    EXPECT_EQ(json_of(again.call("plugin:store|get", {{"rid", rid2}, {"key", "theme"}})),
              Json::array({"dark", true}));
    EXPECT_EQ(json_of(again.call("plugin:store|values", {{"rid", rid2}})),
              Json::parse(R"(["dark",{"level":1.5}])"));
}

TEST_F(StoreCommands, DeleteClearResetAndReload) {
    // The test never creates the folder "nested"; saving the first change has to do it.
    const Json rid = load("nested/s.json", {{"defaults", {{"a", 1}}}});
    ASSERT_TRUE(answered_null(call("set", {{"rid", rid}, {"key", "b"}, {"value", 2}})));
    EXPECT_EQ(json_of(call("delete", {{"rid", rid}, {"key", "b"}})), true);
    // The answer says whether the key was there, so deleting it again is no error but gives false.
    EXPECT_EQ(json_of(call("delete", {{"rid", rid}, {"key", "b"}})), false);
    ASSERT_TRUE(answered_null(call("clear", {{"rid", rid}})));
    // Clearing removes the default as well, and the file then holds an empty object. Only the
    // reset below brings the default back.
    EXPECT_EQ(json_of(call("length", {{"rid", rid}})), 0);
    EXPECT_EQ(read(app_data() / "nested" / "s.json"), "{}");
    ASSERT_TRUE(answered_null(call("reset", {{"rid", rid}})));
    EXPECT_EQ(json_of(call("entries", {{"rid", rid}})), Json::parse(R"([["a",1]])"));
    // A change made to the file by someone else is read back by reload.
    write(app_data() / "nested" / "s.json", R"({"c":3})");
    ASSERT_TRUE(answered_null(call("reload", {{"rid", rid}})));
    // Reloading lays the file's entries over what is there: c comes from the file, and a remains
    // although the file lacks it.
    EXPECT_EQ(json_of(call("keys", {{"rid", rid}})), Json::array({"a", "c"}));
    // This is valid JSON but not an object, so the failure comes from the check of its kind and
    // not from parsing.
    write(app_data() / "nested" / "s.json", "[1]");
    EXPECT_EQ(error_of(call("reload", {{"rid", rid}})),
              (app_data() / "nested" / "s.json").string() +
                  ": the store file does not hold a JSON object");
    // A closed store is gone.
    ASSERT_TRUE(answered_null(harness_.call("plugin:resources|close", {{"rid", rid}})));
    // Closing frees the id and also forgets the path, so get_store answers null instead of an id
    // that no longer works.
    EXPECT_EQ(error_of(call("get", {{"rid", rid}, {"key", "a"}})),
              "resource id " + rid.dump() + " is invalid");
    EXPECT_TRUE(answered_null(call("get_store", {{"path", "nested/s.json"}})));
}

TEST_F(StoreCommands, StoresStayInsideTheDataFolder) {
    write(outside() / "x.json", R"({"secret":1})");
    std::filesystem::create_directory_symlink(outside(), app_data() / "out");
    std::filesystem::create_symlink(outside() / "x.json", app_data() / "link.json");
    // The list covers climbing with "..", absolute paths, a linked folder, a linked file and a
    // path without a name. "a/../../x.json" starts inside but ends one level above: a is cancelled
    // by the first "..", and the second leaves the data folder.
    const std::string escapes[] = {"../../outside/x.json",
                                   "/etc/passwd",
                                   (outside() / "x.json").string(),
                                   "out/x.json",
                                   "link.json",
                                   "a/../../x.json",
                                   ""};
    for (const std::string& path : escapes)
        EXPECT_EQ(error_of(call("load", {{"path", path}})),
                  "store path must name a file inside the application's data folder: " + path)
            << path;
    // The file that several of these paths lead to is unchanged after all the refusals.
    EXPECT_EQ(read(outside() / "x.json"), R"({"secret":1})");
}

TEST(StoreFile, ASaveFailureIsTheAnswerAndKeepsTheChangeInMemory) {
    TempDir dir;
    // Opening succeeds although no file exists yet, so the folder that blocks the save can be put
    // in its place afterwards.
    auto store = Store::open(dir / "s.json", dir.path(), Json::object());
    ASSERT_TRUE(store.ok());
    // A folder where the file should be: the rename over it fails.
    std::filesystem::create_directory(dir / "s.json");
    const Status saved = (*store)->set("k", 1);
    ASSERT_FALSE(saved.ok());
    // Only the start is compared, a position of 0 meaning that the message begins with the file's
    // path. The rest is the reason, whose wording is left open.
    EXPECT_EQ(saved.error().rfind((dir / "s.json").string() + ": ", 0), 0u);
    // The new value is still readable after the failed save, so an error from set does not mean
    // that the change was undone.
    EXPECT_EQ((*store)->get("k"), Json(1));
}

} // namespace
} // namespace vexil::plugins
