// End-to-end tests of the dialog and clipboard plugins: a page opens a file chooser or a message
// dialog and the test answers it as a user would; the clipboard carries text and images.
#include "framework/gtk/clipboard_plugin.hpp"
#include "framework/gtk/dialog_plugin.hpp"
#include "support/gui_driver.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace vexil::testing {
namespace {

// Plays both sides of a dialog: the page calls the command through the driver, and the test then
// finds the GTK window and answers it. A call therefore has to be started without waiting for its
// answer, which is what start_call and outcome split between them.
class GuiDialogClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        // A command whose work runs on the blocking pool.
        driver_.commands().add("pooled", Runs::pool, [](Invocation&) -> Next {
            return Work([] { return Reply(Json("done")); });
        });
        driver_.start([](AppBuilder& builder) {
            builder.plugin(make_dialog_plugin());
            builder.plugin(make_clipboard_plugin());
        });
        driver_.open("main");
    }

    // Starts a call in the page without waiting for it; outcome() gives its answer later.
    void start_call(const std::string& command, const std::string& args) {
        // Resetting window.outcome first keeps an earlier answer from being taken for this one.
        // Both results are wrapped in an object, so a cancelled dialog gives {value: null}, which
        // differs from the plain null of a call still open. The script returns null and not the
        // promise, since waiting for that would block until the dialog is answered.
        driver_.eval(
            "main",
            "window.outcome = null; __VEXIL__.invoke('" + command + "', " + args +
                ").then(v => window.outcome = {value: v}, e => window.outcome = {error: e});"
                "return null;");
    }

    Json outcome() {
        // Keeps the main loop turning while it polls, because the dialog's answer has to travel
        // back to the page before the variable changes.
        driver_.pump_until(
            [&] { return !driver_.eval("main", "return window.outcome;").is_null(); });
        return driver_.eval("main", "return window.outcome;");
    }

    // The dialog of type T that is shown, once it is there.
    template <class Check> GtkWidget* wait_dialog(Check is_type) {
        // When several dialogs match, the last one in GTK's list is returned. The widget still
        // belongs to GTK, so the caller must not release it.
        GtkWidget* found = nullptr;
        driver_.pump_until([&] {
            GList* all = gtk_window_list_toplevels();
            for (GList* it = all; it != nullptr; it = it->next)
                if (is_type(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
                    found = GTK_WIDGET(it->data);
            // Frees the list cells and leaves the widgets alone, which the list does not own.
            g_list_free(all);
            return found != nullptr;
        });
        return found;
    }

    GtkWidget* wait_chooser() {
        // The GTK check is a macro and cannot be passed as a function, hence the lambda around it.
        return wait_dialog([](gpointer w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); });
    }

    GuiDriver driver_;
};

TEST_F(GuiDialogClipboard, OpenDialogAnswersTheChosenFileOrNullWhenCancelled) {
    const auto file = driver_.home() / "notes.txt";
    std::ofstream(file) << "x";
    start_call("plugin:dialog|open",
               "{options: {title: 'Pick one', filters: [{name: 'Text', extensions: ['txt']}]}}");
    GtkWidget* chooser = wait_chooser();
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Pick one");
    // The chooser must belong to the window whose page asked for it.
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), driver_.app().gtk_window("main"));
    ASSERT_TRUE(gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), file.c_str()));
    // GTK selects a file asynchronously after its folder has loaded. Responding before the chooser
    // reports the file could answer the call without a choice.
    driver_.pump_until([&] {
        char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        const bool ready = chosen != nullptr && file == chosen;
        // The name is a fresh copy on each poll. g_free accepts null, so no check is needed while
        // nothing is selected.
        g_free(chosen);
        return ready;
    });
    // Sends the response that a click on the accept button would give.
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    EXPECT_EQ(outcome(), (Json{{"value", file.string()}}));

    start_call("plugin:dialog|save",
               "{options: {defaultPath: '" + (driver_.home() / "out.txt").string() + "'}}");
    chooser = wait_chooser();
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SAVE);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    // Cancelling resolves the promise with null; it does not reject it, so a page needs no error
    // handling for it.
    EXPECT_EQ(outcome(), (Json{{"value", nullptr}}));
}

TEST_F(GuiDialogClipboard, MultipleFolderChoiceAnswersAList) {
    const auto folder = driver_.home() / "boards";
    // The folder must exist, or the chooser could not select it and the wait below would not end
    // with it.
    std::filesystem::create_directories(folder);
    start_call("plugin:dialog|open", "{options: {directory: true, multiple: true}}");
    GtkWidget* chooser = wait_chooser();
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)),
              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(chooser)));
    ASSERT_TRUE(gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), folder.c_str()));
    driver_.pump_until([&] {
        GSList* chosen = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
        const bool ready = chosen != nullptr && folder == static_cast<char*>(chosen->data);
        // Here both the list and the strings in it belong to the caller, unlike the list of
        // windows in wait_dialog.
        g_slist_free_full(chosen, g_free);
        return ready;
    });
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    // With multiple set, a single choice is still answered as a list of one.
    EXPECT_EQ(outcome(), (Json{{"value", {folder.string()}}}));
}

TEST_F(GuiDialogClipboard, MessageDialogShowsTheTextAndAnswersItsButton) {
    start_call("plugin:dialog|message",
               "{message: 'Saved.', title: 'Board', kind: 'warning', okButtonLabel: 'Fine'}");
    GtkWidget* dialog = wait_dialog([](gpointer w) { return GTK_IS_MESSAGE_DIALOG(w); });
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Board");
    gchar* text = nullptr;
    GtkMessageType type{};
    // The text comes back as a copy to be freed, and the final null ends the list of properties.
    g_object_get(dialog, "text", &text, "message-type", &type, nullptr);
    EXPECT_STREQ(text, "Saved.");
    g_free(text);
    EXPECT_EQ(type, GTK_MESSAGE_WARNING);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    EXPECT_EQ(outcome(), (Json{{"value", true}}));

    // A dialog whose window goes away answers as dismissed.
    start_call("plugin:dialog|message", "{message: 'Again'}");
    // Destroying the window gives no button's response, yet the call must still settle, or the
    // page would wait for ever.
    gtk_widget_destroy(wait_dialog([](gpointer w) { return GTK_IS_MESSAGE_DIALOG(w); }));
    EXPECT_EQ(outcome(), (Json{{"value", false}}));
}

// Open dialogs wait for their user without a thread: the blocking pool (four threads here) stays
// free for the work that other commands, the board storage's among them, hand it.
TEST_F(GuiDialogClipboard, OpenDialogsHoldNoThreadOfTheBlockingPool) {
    // Six is more than the four threads of the pool. If a dialog kept one while it waits, the
    // first four would fill the pool and the pooled command could not run. The promises are not
    // returned, so eval comes back at once.
    for (int i = 0; i < 6; ++i)
        driver_.eval("main",
                     "__VEXIL__.invoke('plugin:dialog|message', {message: 'waits'}); return null;");
    start_call("pooled", "{}");
    EXPECT_EQ(outcome(), (Json{{"value", "done"}}));
    // GTK hands out a copy of its list, so dialogs that close during the walk do not change the
    // cells being walked.
    GList* all = gtk_window_list_toplevels();
    for (GList* it = all; it != nullptr; it = it->next)
        if (GTK_IS_MESSAGE_DIALOG(it->data))
            gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_OK);
    g_list_free(all);
}

TEST_F(GuiDialogClipboard, DialogArgumentErrors) {
    // Collects the outcomes in call order, so one comparison covers the five calls; "resolved" in
    // the result would mean that bad arguments were accepted.
    const Json got = driver_.eval("main", R"(
        const out = [];
        const calls = [['open', {options: {multiple: 'yes'}}], ['open', {options: {filters: [{name: 'x'}]}}],
                       ['message', {}], ['message', {message: 'm', kind: 'loud'}], ['save', {options: 3}]];
        for (const [name, args] of calls) {
            try { await __VEXIL__.invoke('plugin:dialog|' + name, args); out.push('resolved'); }
            catch (e) { out.push(e); }
        }
        return out;)");
    // The open and save commands take their settings inside options, while message takes them at
    // the top level, which is why its errors name the single argument.
    EXPECT_EQ(
        got,
        (Json{"invalid args `options` for command `plugin:dialog|open`: multiple: invalid type: "
              "string \"yes\", expected a boolean",
              "invalid args `options` for command `plugin:dialog|open`: missing field `extensions`",
              "invalid args `message` for command `plugin:dialog|message`: command "
              "plugin:dialog|message missing required key message",
              "invalid args `kind` for command `plugin:dialog|message`: unknown variant `loud`, "
              "expected one of `info`, `warning`, `error`",
              "invalid args `options` for command `plugin:dialog|save`: invalid type: integer `3`, "
              "expected struct DialogOptions"}));
}

TEST_F(GuiDialogClipboard, ClipboardCarriesTextAndImagesAndClears) {
    // The Cyrillic letters show that the text survives as UTF-8 on the way to the clipboard and
    // back.
    Json got = driver_.eval("main", R"(
        const c = 'plugin:clipboard-manager|';
        await __VEXIL__.invoke(c + 'write_text', {text: 'Привет, board'});
        return await __VEXIL__.invoke(c + 'read_text');)");
    EXPECT_EQ(got, "Привет, board");

    // A 2 x 1 PNG: one red and one half-transparent blue pixel.
    got = driver_.eval("main", R"(
        const c = 'plugin:clipboard-manager|';
        const canvas = new OffscreenCanvas(2, 1);
        const g = canvas.getContext('2d');
        g.fillStyle = 'rgb(255, 0, 0)'; g.fillRect(0, 0, 1, 1);
        g.fillStyle = 'rgba(0, 0, 255, 0.5)'; g.fillRect(1, 0, 1, 1);
        const png = new Uint8Array(await (await canvas.convertToBlob({type: 'image/png'})).arrayBuffer());
        await __VEXIL__.invoke(c + 'write_image', png);
        const back = await __VEXIL__.invoke(c + 'read_image');
        const bitmap = await createImageBitmap(new Blob([back], {type: 'image/png'}));
        const read = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
        read.drawImage(bitmap, 0, 0);
        const pixels = Array.from(read.getImageData(0, 0, bitmap.width, bitmap.height).data);
        let badImage;
        try { await __VEXIL__.invoke(c + 'write_image', new Uint8Array([1, 2, 3])); } catch (e) { badImage = e.split(':')[0]; }
        await __VEXIL__.invoke(c + 'clear');
        const after = [];
        for (const name of ['read_text', 'read_image']) {
            try { await __VEXIL__.invoke(c + name); after.push('resolved'); } catch (e) { after.push(e); }
        }
        return {size: [bitmap.width, bitmap.height], red: pixels.slice(0, 4), blueAlpha: pixels[7],
                badImage: badImage, after: after};)");
    // The read-back image is decoded and drawn again by the page, so the checks compare pixels and
    // do not depend on how the PNG was encoded.
    EXPECT_EQ(got["size"], (Json{2, 1}));
    EXPECT_EQ(got["red"], (Json{255, 0, 0, 255}));
    // Four bytes make a pixel, so index 7 is the alpha of the second one. An alpha of 0.5 is 127.5
    // of 255, and the rounding on the way through canvas and PNG explains the tolerance.
    EXPECT_NEAR(got["blueAlpha"].get<int>(), 128, 2);
    // The page cut the message at its first colon, so the decoder's own reason behind it is not
    // compared.
    EXPECT_EQ(got["badImage"], "the image cannot be decoded");
    // After clearing, both reads reject with a text of their own instead of resolving with an
    // empty value.
    EXPECT_EQ(got["after"], (Json{"the clipboard holds no text", "the clipboard holds no image"}));
}

} // namespace
} // namespace vexil::testing
