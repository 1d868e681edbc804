// End-to-end tests of the window-state plugin: window geometry and look survive a new build of
// the application on the same home, tab windows share one saved state, and the plugin's commands
// save and restore from page script.
#include "framework/gtk/window_state_plugin.hpp"
#include "support/file_content.hpp"
#include "support/gui_driver.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace vexil::testing {
namespace {

// The driver keeps its home directory for the whole test, so a second start() builds the
// application again on top of the files the first one wrote. Tests can also put a state file there
// before the first start().
class GuiWindowState : public ::testing::Test {
protected:
    void start() {
        driver_.start([](AppBuilder& builder) { builder.plugin(make_window_state_plugin()); });
    }

    std::filesystem::path state_file() {
        return driver_.home() / "config/app.vexil.guitest/.window-state.json";
    }

    // Text that does not parse gives a null Json, so a following contains() check fails and prints
    // it instead of an empty result being dereferenced.
    Json saved() {
        auto parsed = parse_json(read_file(state_file()));
        return parsed ? *parsed : Json();
    }

    GtkWindow* window(const std::string& label) { return driver_.app().gtk_window(label); }

    // Moves and resizes the window and waits until it has taken the new geometry.
    void place(const std::string& label, int x, int y, int width, int height) {
        gtk_window_resize(window(label), width, height);
        gtk_window_move(window(label), x, y);
        // GTK hands a move or resize to the window system and returns before it takes effect, so a
        // test that read the geometry or saved it straight away could still see the old values.
        // All four numbers are compared because the position and the size can settle at different
        // times.
        driver_.pump_until([&] { return geometry(label) == Json{x, y, width, height}; });
    }

    // The order is x, y, width, height, so index 2 in the tests below is the width.
    Json geometry(const std::string& label) {
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(window(label), &x, &y);
        gtk_window_get_size(window(label), &width, &height);
        return Json{x, y, width, height};
    }

    GuiDriver driver_;
};

TEST_F(GuiWindowState, GeometrySurvivesANewBuildAndTabsShareOneKey) {
    start();
    driver_.open("main");
    driver_.open("tab-1");
    place("main", 100, 120, 640, 480);
    place("tab-1", 300, 200, 500, 400);
    // The flag is changed from its default so that the undecorated tab seen after the second start
    // can only have come from the saved file.
    gtk_window_set_decorated(window("tab-1"), FALSE);

    // A window that goes is saved at once, under the shared key.
    ASSERT_TRUE(driver_.app().destroy_window("tab-1"));
    Json file = saved();
    ASSERT_TRUE(file.contains("tab")) << file;
    EXPECT_FALSE(file.contains("tab-1"));
    // Destroying a window writes that window's entry alone; main gets its own when the application
    // exits.
    EXPECT_FALSE(file.contains("main")) << "main is still open";
    EXPECT_EQ(file["tab"]["width"], 500);
    EXPECT_EQ(file["tab"]["x"], 300) << file;
    EXPECT_EQ(file["tab"]["decorated"], false);

    // The exit saves the windows still open.
    driver_.app().exit(0);
    // The exit was asked for before the loop was entered, so run() returns with its code, and the
    // file is complete once it has returned.
    EXPECT_EQ(driver_.app().run(nullptr), 0);
    file = saved();
    // The whole object is compared, so a missing or additional key fails here as well as a wrong
    // value.
    EXPECT_EQ(file["main"], (Json{{"width", 640},
                                  {"height", 480},
                                  {"x", 100},
                                  {"y", 120},
                                  {"maximized", false},
                                  {"visible", true},
                                  {"decorated", true},
                                  {"fullscreen", false}}));

    start();
    driver_.open("main");
    // This label was not used before. It gets the geometry and the missing decoration of tab-1
    // because both labels are stored under the key tab.
    driver_.open("tab-2f9c");
    EXPECT_EQ(geometry("main"), (Json{100, 120, 640, 480}));
    EXPECT_EQ(geometry("tab-2f9c"), (Json{300, 200, 500, 400}));
    EXPECT_FALSE(gtk_window_get_decorated(window("tab-2f9c")));
    EXPECT_TRUE(gtk_window_get_decorated(window("main")));
}

TEST_F(GuiWindowState, DamagedFileIsIgnoredAndTheCommandsSaveAndRestore) {
    std::filesystem::create_directories(state_file().parent_path());
    // The text stops in the middle of the object, so it cannot be parsed. The width of 12 that it
    // names must not reach the window either, which is why the width is checked against the
    // configured 800.
    std::ofstream(state_file()) << "{\"main\": {\"width\": 12";
    start();
    driver_.open("main");
    EXPECT_EQ(geometry("main")[2], 800) << "the configured size";

    // All four values differ from the ones the window opened with, so the saved width of 700 shows
    // that the command wrote the current geometry.
    place("main", 40, 50, 700, 500);
    Json got = driver_.eval("main", R"(
        const name = await __VEXIL__.invoke('plugin:window-state|filename');
        await __VEXIL__.invoke('plugin:window-state|save_window_state', {flags: 63});
        return name;)");
    EXPECT_EQ(got, ".window-state.json");
    EXPECT_EQ(saved()["main"]["width"], 700);

    // Position and size both move away from what was saved. Restoring with flags 1 then brings
    // back 700 by 500 but leaves the window at 10, 20, while the save above used 63, which has the
    // six lowest bits set and so includes 1.
    place("main", 10, 20, 300, 200);
    driver_.eval("main", "await __VEXIL__.invoke('plugin:window-state|restore_state', "
                         "{label: 'main', flags: 1}); return null;");
    driver_.pump_until([&] { return geometry("main")[2] == 700; });
    EXPECT_EQ(geometry("main"), (Json{10, 20, 700, 500})) << "only the size was restored";

    // The calls are awaited one after another, so the answers stand in the order of the calls: an
    // unknown window, a missing flags key and a negative flags value. A call that wrongly succeeds
    // shows up as resolved in its place.
    got = driver_.eval("main", R"(
        const out = [];
        const calls = [['restore_state', {label: 'nope', flags: 63}], ['restore_state', {label: 'main'}],
                       ['save_window_state', {flags: -1}]];
        for (const [name, args] of calls) {
            try { await __VEXIL__.invoke('plugin:window-state|' + name, args); out.push('resolved'); }
            catch (e) { out.push(e); }
        }
        return out;)");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "no window labelled nope");
    EXPECT_EQ(got[1], "invalid args `flags` for command `plugin:window-state|restore_state`: "
                      "command plugin:window-state|restore_state missing required key flags");
    EXPECT_TRUE(got[2].get<std::string>().starts_with("invalid args `flags`")) << got[2];
}

TEST_F(GuiWindowState, APositionOffEveryMonitorIsNotRestored) {
    // The monitor it was on is gone: the window keeps its size and is centred instead.
    std::filesystem::create_directories(state_file().parent_path());
    // The position lies far to the right of and above the 1280 by 1024 screen that the expectation
    // below reckons with.
    std::ofstream(state_file())
        << R"({"main":{"width":500,"height":400,"x":5000,"y":-3000,)"
           R"("maximized":false,"visible":true,"decorated":true,"fullscreen":false}})";
    start();
    driver_.open("main");
    driver_.pump_until([&] { return geometry("main")[2] == 500; });
    // Centring gives x = (1280 - 500) / 2 = 390 and y = (1024 - 400) / 2 = 312, while the saved
    // size of 500 by 400 is kept.
    EXPECT_EQ(geometry("main"), (Json{(1280 - 500) / 2, (1024 - 400) / 2, 500, 400}));
}

} // namespace
} // namespace vexil::testing
