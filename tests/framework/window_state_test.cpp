/*
 * Checks how window states are kept in a JSON file: the key a label maps to, the round trip
 * through the disk, partial updates and the reading of damaged text. The tests change states with
 * update and write them with save; a second reader on the same path then shows what reached the
 * disk. A state already on disk is seen after load, and find gives null for a key that has no
 * usable entry.
 */
#include "framework/window_state.hpp"
#include "support/file_content.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <string>

namespace vexil::testing {
namespace {

// Derives each number differently, so that swapped members show up: sample(300) is 300 by 301 at
// (-300, 302). The negative x also covers a window left of the origin.
WindowState sample(int base) {
    WindowState s;
    s.width = base;
    s.height = base + 1;
    s.x = -base;
    s.y = base + 2;
    s.maximized = true;
    s.visible = false;
    s.decorated = false;
    s.fullscreen = true;
    return s;
}

// The match needs "tab" alone or "tab" followed by a hyphen, and it minds case: "tabs-1" and
// "Tab-1" therefore keep their own keys.
TEST(WindowStateKey, TabWindowsShareOneKeyAndEveryOtherLabelIsItsOwn) {
    EXPECT_EQ(window_state_key("tab-0c3f"), "tab");
    EXPECT_EQ(window_state_key("tab-"), "tab");
    EXPECT_EQ(window_state_key("tab"), "tab");
    EXPECT_EQ(window_state_key("tabs-1"), "tabs-1");
    EXPECT_EQ(window_state_key("Tab-1"), "Tab-1");
    EXPECT_EQ(window_state_key("main"), "main");
}

TEST(WindowStateFile, SavedStatesComeBackInANewReader) {
    TempDir dir;
    // Nothing here creates config/app, so load has to cope with a missing file and save has to
    // make the folders.
    const auto path = dir / "config/app/.window-state.json";
    WindowStateFile file(path);
    file.load();
    file.update("main", sample(300), state_flags::kAll);
    file.update("tab", sample(500), state_flags::kAll);
    ASSERT_TRUE(file.save());

    WindowStateFile again(path);
    again.load();
    ASSERT_NE(again.find("main"), nullptr);
    const WindowState& main = *again.find("main");
    EXPECT_EQ(main.width, 300);
    EXPECT_EQ(main.height, 301);
    EXPECT_EQ(main.x, -300);
    EXPECT_EQ(main.y, 302);
    EXPECT_TRUE(main.maximized);
    EXPECT_FALSE(main.visible);
    EXPECT_FALSE(main.decorated);
    EXPECT_TRUE(main.fullscreen);
    ASSERT_NE(again.find("tab"), nullptr);
    EXPECT_EQ(again.find("tab")->width, 500);
    EXPECT_EQ(again.find("other"), nullptr);
}

TEST(WindowStateFile, UpdateChangesOnlyTheFlaggedParts) {
    TempDir dir;
    WindowStateFile file(dir / "s.json");
    file.update("main", sample(300), state_flags::kAll);
    WindowState moved = sample(700);
    moved.maximized = false;
    // Takes the position (-700, 702) and the cleared maximized flag from moved; its size of 700 by
    // 701 must be ignored.
    file.update("main", moved, state_flags::kPosition | state_flags::kMaximized);
    const WindowState& s = *file.find("main");
    EXPECT_EQ(s.width, 300) << "size not flagged";
    EXPECT_EQ(s.x, -700);
    EXPECT_EQ(s.y, 702);
    EXPECT_FALSE(s.maximized);
    EXPECT_TRUE(s.fullscreen);
}

// One damaged file: its text, and what may still be read from it.
struct DamagedCase {
    const char* name;
    std::string text;
    // Whether the well-formed entry "good" survives.
    bool good_survives;
};

class DamagedFile : public ::testing::TestWithParam<DamagedCase> {};

// Damage must not spread: a bad entry is dropped without its good neighbour, and after any of
// these texts the object can still be updated and saved as valid JSON.
TEST_P(DamagedFile, IsReadAsFarAsItIsSoundAndRewrittenWhole) {
    TempDir dir;
    const auto path = dir / ".window-state.json";
    write_file(path, GetParam().text);
    WindowStateFile file(path);
    file.load();
    EXPECT_EQ(file.find("good") != nullptr, GetParam().good_survives);
    EXPECT_EQ(file.find("bad"), nullptr);
    file.update("main", sample(10), state_flags::kAll);
    ASSERT_TRUE(file.save());
    auto written = parse_json(read_file(path));
    ASSERT_TRUE(written) << read_file(path);
    EXPECT_TRUE(written->contains("main"));
}

// A sound entry without the outer braces, so that a case can join it with a "bad" one. Most "bad"
// entries differ from a sound one in a single member, which pins the reason for the refusal.
constexpr const char* kGood =
    R"("good":{"width":5,"height":6,"x":1,"y":2,"maximized":false,"visible":true,"decorated":true,"fullscreen":false})";

// The first three texts hold no "good" entry, hence false. 99999999999 is above 2147483647, the
// largest 32-bit int, and the entry must be dropped, not cut down to some other position.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFile,
    ::testing::Values(
        DamagedCase{"NotJson", "{\"main\": {\"width\": 3", false}, DamagedCase{"Empty", "", false},
        DamagedCase{"NotAnObject", "[1, 2]", false},
        DamagedCase{
            "TextMember",
            (std::string("{") + kGood +
             R"(,"bad":{"width":"5","height":6,"x":1,"y":2,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})"),
            true},
        DamagedCase{
            "MissingMember",
            (std::string("{") + kGood +
             R"(,"bad":{"width":5,"height":6,"x":1,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})"),
            true},
        DamagedCase{
            "ZeroSize",
            (std::string("{") + kGood +
             R"(,"bad":{"width":0,"height":6,"x":1,"y":2,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})"),
            true},
        DamagedCase{
            "HugeNumber",
            (std::string("{") + kGood +
             R"(,"bad":{"width":5,"height":6,"x":99999999999,"y":2,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})"),
            true},
        DamagedCase{"NotAState", (std::string("{") + kGood + R"(,"bad":7})"), true}),
    [](const auto& info) { return std::string(info.param.name); });

// "blocker" is a regular file, so no path below it can be read or created. Unlike permission bits,
// this stops root too.
TEST(WindowStateFile, MissingFileGivesNoStatesAndUnwritableFolderFailsTheSave) {
    TempDir dir;
    write_file(dir / "blocker", "x");
    WindowStateFile file(dir / "blocker/.window-state.json");
    file.load();
    EXPECT_EQ(file.find("main"), nullptr);
    file.update("main", sample(10), state_flags::kAll);
    EXPECT_FALSE(file.save());
}

} // namespace
} // namespace vexil::testing
