// A GTK module that tests and benchmarks load into the real program (GTK_MODULES=<path of this
// library>) to watch and drive its page from outside; it never ships. On standard output it
// writes "loaded <CLOCK_MONOTONIC nanoseconds> <uri>" each time a web view finishes loading a
// page. Each line on standard input is the body of an async function that it runs in the page of
// the first web view; the awaited result comes back as "result <JSON>", a thrown value as
// "error <text>". Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

WebKitWebView* first_view = nullptr;
std::string pending_input;

void write_line(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

long long monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

gboolean on_load_changed_hook(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (count < 2) return TRUE;
    auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
    if (first_view == nullptr) first_view = view;
    if (static_cast<WebKitLoadEvent>(g_value_get_enum(&values[1])) == WEBKIT_LOAD_FINISHED) {
        const char* uri = webkit_web_view_get_uri(view);
        write_line("loaded " + std::to_string(monotonic_ns()) + " " + (uri ? uri : ""));
    }
    return TRUE;
}

void on_script_done(GObject* source, GAsyncResult* result, gpointer) {
    GError* err = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &err);
    if (value == nullptr) {
        write_line(std::string("error ") + (err ? err->message : "script failed"));
        if (err) g_error_free(err);
        return;
    }
    char* json = jsc_value_to_string(value);
    write_line(std::string("result ") + (json ? json : "null"));
    g_free(json);
    g_object_unref(value);
}

void run_script(const std::string& body) {
    if (first_view == nullptr) {
        write_line("error no web view yet");
        return;
    }
    const std::string script =
        "const result = await (async () => {" + body +
        "\n})();\nreturn result === undefined ? 'null' : JSON.stringify(result);";
    webkit_web_view_call_async_javascript_function(first_view, script.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, on_script_done, nullptr);
}

gboolean on_input(GIOChannel*, GIOCondition, gpointer) {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) return G_SOURCE_REMOVE;
    pending_input.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending_input.find('\n')) != std::string::npos;) {
        const std::string line = pending_input.substr(0, end);
        pending_input.erase(0, end + 1);
        run_script(line);
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
    // Only the program itself is probed, never the web processes it starts.
    g_unsetenv("GTK_MODULES");
    g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0,
                               on_load_changed_hook, nullptr, nullptr);
    GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
    g_io_channel_unref(input);
}
