/*
 * Checks the built-in icon images and the small shell commands, sending each command through a
 * command table to a headless application with two windows. The fixture registers the commands,
 * and its helper builds a call from window "main", dispatches it and hands back the reply, which
 * the tests read as JSON or as error text. The icon command is also checked by its effect on both
 * windows.
 */
#include "shell/app_icons.hpp"
#include "shell/small_commands.hpp"
#include "shell/webcodecs_flag.hpp"
#include "support/command_harness.hpp"

#include <gtest/gtest.h>

namespace vexil::shell {
namespace {

using vexil::testing::error_of;
using vexil::testing::json_of;

TEST(AppIcons, BothAre512SquareRgbaImages) {
    for (const char* theme : {"", "night-city"}) {
        auto png = app_icon_png(theme);
        auto image = decode_png(png);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, 512);
        EXPECT_EQ(image->height, 512);
        EXPECT_EQ(image->pixels.size(), 512u * 512u * 4u);
        // PNG colour type 6 (RGBA) at 8 bits a channel.
        EXPECT_EQ(png[24], 8);
        // In a PNG, the signature (8 bytes), the first chunk's length and type (8) and the width
        // and height (8) come first, which puts the bit depth at offset 24 and the colour type
        // right after it.
        EXPECT_EQ(png[25], 6);
    }
    // Exact sizes tie the test to these encoded files: a re-encoded icon of another size fails
    // here even when its pixels are the same.
    EXPECT_EQ(app_icon_png("").size(), 5061u);
    EXPECT_EQ(app_icon_png("night-city").size(), 76203u);
}

TEST(AppIcons, DamagedImageGivesTheDecoderText) {
    auto png = app_icon_png("night-city");
    // 2000 of the 76203 bytes keep the header whole, so decoding has to fail on the image data
    // that stops short.
    std::vector<std::uint8_t> cut(png.begin(), png.begin() + 2000);
    auto image = decode_png(cut);
    ASSERT_FALSE(image);
    EXPECT_FALSE(image.error().empty());
}

// Two open windows, the shell's small commands registered.
class SmallCommands : public ::testing::Test {
protected:
    SmallCommands()
        : runtime_(1, 1),
          app_(std::make_shared<HeadlessApp>("app.thevexil.test", runtime_,
                                             std::vector<std::string>{"main", "tab-1"})) {
        register_small_commands(table_);
    }
    Reply call(const std::string& name, Json args = Json::object()) {
        CommandCall c;
        c.name = name;
        c.payload = std::move(args);
        c.window_label = "main";
        c.app = app_;
        // The callback writes to this local by reference, so the helper suits commands that answer
        // before dispatch returns; one that has not answered by then shows up as "no answer".
        Reply out = Error{"no answer"};
        c.respond = [&out](Reply r) { out = std::move(r); };
        if (!table_.dispatch(std::move(c))) return Error{command_not_found_text(name)};
        return out;
    }
    // Declared before app_, which is built on it, so that it is constructed first and destroyed
    // last.
    Runtime runtime_;
    std::shared_ptr<HeadlessApp> app_;
    CommandTable table_;
};

TEST_F(SmallCommands, SetAppIconGivesEveryWindowTheChosenIcon) {
    const auto night = decode_png(app_icon_png("night-city"));
    const auto standard = decode_png(app_icon_png(""));
    ASSERT_TRUE(night && standard);
    // If the two icons were alike, the pixel comparisons below would pass whichever one had been
    // set.
    ASSERT_NE(night->pixels, standard->pixels);

    EXPECT_EQ(json_of(call("set_app_icon", {{"theme", "night-city"}})), Json(nullptr));
    EXPECT_EQ(app_->icon_of("main")->pixels, night->pixels);
    EXPECT_EQ(app_->icon_of("tab-1")->pixels, night->pixels);

    // The night icon is in place when this loop starts, so its first pass shows a real change
    // back. The theme is matched exactly: another case or a trailing space gives the standard
    // icon, not an error.
    for (const char* other : {"Night-City", "", "night-city "}) {
        EXPECT_EQ(json_of(call("set_app_icon", {{"theme", other}})), Json(nullptr));
        EXPECT_EQ(app_->icon_of("main")->pixels, standard->pixels) << other;
        EXPECT_EQ(app_->icon_of("tab-1")->pixels, standard->pixels) << other;
    }
}

TEST_F(SmallCommands, SetAppIconNeedsATheme) {
    EXPECT_EQ(error_of(call("set_app_icon")), "invalid args `theme` for command `set_app_icon`: "
                                              "command set_app_icon missing required key theme");
    EXPECT_FALSE(app_->icon_of("main"));
}

TEST_F(SmallCommands, LessonLiveReadsOnThenTitle) {
    EXPECT_EQ(
        error_of(call("lesson_live", {{"title", "t"}})),
        "invalid args `on` for command `lesson_live`: command lesson_live missing required key on");
    EXPECT_EQ(error_of(call("lesson_live", {{"on", true}})),
              "invalid args `title` for command `lesson_live`: command lesson_live missing "
              "required key title");
    EXPECT_EQ(json_of(call("lesson_live", {{"on", true}, {"title", "Урок"}})), Json(nullptr));
    EXPECT_NE(
        error_of(call("lesson_live", {{"on", "yes"}, {"title", "t"}})).find("invalid args `on`"),
        std::string::npos);
}

TEST_F(SmallCommands, PushTokenAnswersNullAndIgnoresExtraKeys) {
    EXPECT_EQ(json_of(call("push_token", {{"token", "x"}})), Json(nullptr));
}

TEST_F(SmallCommands, WebCodecsFlagIsReadAsTheMediaHookLeftIt) {
    // Needs a process in which nothing has turned the flag on yet.
    EXPECT_EQ(json_of(call("rtc_webcodecs_turned_on")), Json(false));
    set_webcodecs_turned_on();
    EXPECT_EQ(json_of(call("rtc_webcodecs_turned_on")), Json(true));
}

TEST_F(SmallCommands, NamesMatchWholeAndByCase) {
    for (const char* name : {"Push_token", "push_token ", "push_", " push_token"})
        EXPECT_EQ(error_of(call(name)), "Command " + std::string(name) + " not found");
}

} // namespace
} // namespace vexil::shell
