/*
 * Turns the open, save and message commands into GTK dialogs that answer later. A handler reads
 * its arguments from the invocation and returns the work; the work gets the Answer, builds the
 * dialog over the calling window and passes it to run_dialog(). The call then stays open until the
 * dialog responds or is destroyed. For open and save, chooser_options() turns the JSON into
 * ChooserOptions, which choose_file() applies to the chooser.
 */
#include "framework/gtk/dialog_plugin.hpp"

#include "base/boundary.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/option_fields.hpp"
#include "glib/callback_data.hpp"

#include <filesystem>
#include <optional>
#include <vector>

namespace vexil {

namespace {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// These defaults serve a call without options, those in chooser_options() a call whose options
// lack a field. The two sets must stay equal.
struct ChooserOptions {
    std::string title;
    std::string default_path;
    std::vector<FileFilter> filters;
    bool multiple = false;
    bool directory = false;
    bool create_folders = true;
};

Result<ChooserOptions> chooser_options(const Json& j) {
    return read_options<ChooserOptions>(
        j, "DialogOptions", [](const Json& j) -> Result<ChooserOptions> {
            ChooserOptions o;
            o.title = text_option(j, "title").value_or("");
            o.default_path = text_option(j, "defaultPath").value_or("");
            o.multiple = flag_option(j, "multiple").value_or(false);
            o.directory = flag_option(j, "directory").value_or(false);
            o.create_folders = flag_option(j, "canCreateDirectories").value_or(true);
            const Json* filters = json_member(j, "filters");
            // A null filters counts as absent; any other value that is not an array is an error.
            if (filters == nullptr || filters->is_null()) return o;
            if (!filters->is_array())
                return error("filters: " + invalid_type_text(*filters, "a sequence"));
            for (const Json& f : *filters) {
                auto filter = read_options<FileFilter>(
                    f, "DialogFilter", [](const Json& f) -> Result<FileFilter> {
                        FileFilter filter{text_option(f, "name").value_or(""), {}};
                        const Json* ext = json_member(f, "extensions");
                        // Unlike the name, the extensions are required in each filter, though the
                        // array may be empty.
                        if (ext == nullptr || !ext->is_array())
                            return error("missing field `extensions`");
                        for (const Json& e : *ext) {
                            if (!e.is_string())
                                return error("extensions: " + invalid_type_text(e, "a string"));
                            filter.extensions.push_back(e.get<std::string>());
                        }
                        return filter;
                    });
                // One bad filter fails the whole options object; none is skipped.
                if (!filter) return fail(filter);
                o.filters.push_back(std::move(filter).value());
            }
            return o;
        });
}

ChooserOptions options_argument(Invocation& inv) {
    auto read = std::function<Result<ChooserOptions>(const Json&)>(chooser_options);
    return inv.record<ChooserOptions>("options", read, true).value_or(ChooserOptions{});
}

// Shows the dialog without blocking the loop. Its first response answers the call with
// reply_of(dialog, response) and destroys it; a dialog destroyed without a response (its window
// went) answers `dismissed`.
template <class F>
void run_dialog(GtkWidget* dialog, const Answer& answer, Reply dismissed, F reply_of) {
    // Goes with the connection; an answer given before then makes the dismissal a no-op.
    struct Pending {
        Answer answer;
        Reply dismissed;
        F reply_of;
        Pending(Answer a, Reply d, F r)
            : answer(std::move(a)), dismissed(std::move(d)), reply_of(std::move(r)) {}
        // A copy would have a destructor of its own and send the dismissal while the dialog is
        // still open.
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;
        ~Pending() {
            // The destructor runs from GLib's closure cleanup, and an exception must not leave it.
            at_boundary("dialog", [this] { answer(std::move(dismissed)); });
        }
    };
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            at_boundary("dialog", [&] {
                Pending& p = CallbackData<Pending>::of(data);
                p.answer(p.reply_of(d, response));
            });
            // A response alone leaves a GtkDialog open, so it is destroyed here. That drops the
            // signal connection and Pending with it. Closing the window by its frame also arrives
            // as a response, GTK_RESPONSE_DELETE_EVENT.
            gtk_widget_destroy(GTK_WIDGET(d));
        }),
        CallbackData<Pending>::make(answer, std::move(dismissed), std::move(reply_of)),
        &CallbackData<Pending>::free_closure, GConnectFlags{});
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

// Takes ownership of a path allocated by GLib and frees it once the string is made; null gives an
// empty string.
std::string take_path(char* path) {
    g_autofree char* owned = path;
    return owned ? owned : "";
}

void choose_file(GtkApp& app, std::string label, bool saving, ChooserOptions o,
                 const Answer& answer) {
    // Saving wins over directory, which therefore matters only to open.
    const GtkFileChooserAction action = saving        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        o.title.empty() ? nullptr : o.title.c_str(), app.gtk_window(label), action, "_Cancel",
        GTK_RESPONSE_CANCEL, saving ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // Both commands read the same options, so a save that asks for multiple is held to one file
    // here and in `many` below.
    gtk_file_chooser_set_select_multiple(chooser, !saving && o.multiple);
    gtk_file_chooser_set_create_folders(chooser, o.create_folders);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, saving);
    for (const FileFilter& f : o.filters) {
        // A new filter has a floating reference, which the chooser takes over when it is added, so
        // nothing is freed here.
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        // "png" becomes "*.png", but "*" stays as it is: "*.*" would leave out names without a
        // dot.
        for (const std::string& ext : f.extensions)
            gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    if (!o.default_path.empty()) {
        const std::filesystem::path p = o.default_path;
        std::error_code ec;
        // With the error code, a missing or unreadable path gives false instead of throwing and is
        // then handled as a file.
        if (std::filesystem::is_directory(p, ec)) {
            gtk_file_chooser_set_current_folder(chooser, p.c_str());
        } else if (saving) {
            // When saving, "/tmp/out/a.txt" opens /tmp/out with a.txt filled in, and a bare
            // "a.txt" sets only the name. The file need not exist yet, so the name is set as text
            // rather than selected.
            if (p.has_parent_path())
                gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
            gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
        } else {
            gtk_file_chooser_set_filename(chooser, p.c_str());
        }
    }
    const bool many = !saving && o.multiple;
    // Runs after choose_file() has returned, so `many` is captured by value and the chooser is
    // taken from the dialog passed in.
    run_dialog(dialog, answer, Json(nullptr), [many](GtkDialog* d, gint response) -> Reply {
        if (response != GTK_RESPONSE_ACCEPT) return Json(nullptr);
        auto* chooser = GTK_FILE_CHOOSER(d);
        if (!many) return Json(take_path(gtk_file_chooser_get_filename(chooser)));
        Json paths = Json::array();
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        for (GSList* it = files; it != nullptr; it = it->next)
            paths.push_back(take_path(static_cast<char*>(it->data)));
        // Frees only the list's nodes; take_path() has already freed each string.
        g_slist_free(files);
        return paths;
    });
}

// Called while the handler still reads its arguments, so an unknown kind throws before any dialog
// is made. An absent kind arrives as an empty string and means info.
GtkMessageType message_type(const std::string& kind, const std::string& command) {
    if (kind.empty() || kind == "info") return GTK_MESSAGE_INFO;
    if (kind == "warning") return GTK_MESSAGE_WARNING;
    if (kind == "error") return GTK_MESSAGE_ERROR;
    throw CommandError(invalid_args_text("kind", command,
                                         "unknown variant `" + kind +
                                             "`, expected one of `info`, `warning`, `error`"));
}

class DialogPlugin final : public Plugin {
public:
    std::string name() const override { return "dialog"; }

    Status initialize(GtkApp& app) override {
        for (const bool saving : {false, true}) {
            app.router().plugin_commands().add(
                plugin_command_name("dialog", saving ? "save" : "open"), Runs::main,
                [&app, saving](Invocation& inv) -> LaterWork {
                    ChooserOptions o = options_argument(inv);
                    // Only the window's label is kept, and the window is looked up when the work
                    // runs, so no window pointer is held in between. The app is held by reference
                    // and must outlive the work.
                    return [&app, label = inv.window_label(), saving, o](const Answer& answer) {
                        choose_file(app, label, saving, o, answer);
                    };
                });
        }
        app.router().plugin_commands().add(
            plugin_command_name("dialog", "message"), Runs::main,
            [&app](Invocation& inv) -> LaterWork {
                const std::string message = inv.string("message");
                const std::string title = inv.optional_string("title").value_or("");
                const GtkMessageType type =
                    message_type(inv.optional_string("kind").value_or(""), inv.name());
                const std::string ok = inv.optional_string("okButtonLabel").value_or("");
                return [&app, label = inv.window_label(), message, title, type,
                        ok](const Answer& answer) {
                    // The message goes in through "%s", so a percent sign in it, as in "50% done",
                    // is shown and not read as a format.
                    GtkWidget* dialog =
                        gtk_message_dialog_new(app.gtk_window(label), GTK_DIALOG_MODAL, type,
                                               GTK_BUTTONS_NONE, "%s", message.c_str());
                    // GTK reads an underscore in the label as the mark of the shortcut key, also
                    // in a label that the page sends.
                    gtk_dialog_add_button(GTK_DIALOG(dialog), ok.empty() ? "_OK" : ok.c_str(),
                                          GTK_RESPONSE_OK);
                    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
                    // Escape or closing the window gives another response and so false, the same
                    // value as a dismissal.
                    run_dialog(dialog, answer, Json(false), [](GtkDialog*, gint response) -> Reply {
                        return Json(response == GTK_RESPONSE_OK);
                    });
                };
            });
        return {};
    }
};

} // namespace

std::unique_ptr<Plugin> make_dialog_plugin() {
    return std::make_unique<DialogPlugin>();
}

} // namespace vexil
