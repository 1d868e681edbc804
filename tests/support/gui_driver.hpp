// Drives a real application window from a test or a benchmark: builds the application on a small
// in-memory asset provider, opens windows, pumps the GTK main loop until a condition holds and
// runs page script whose (awaited) result comes back as JSON. The process needs a display and a
// session bus (the test command provides both). Main thread only.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/command_table.hpp"
#include "base/runtime.hpp"
#include "framework/gtk/app_builder.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace vexil::testing {

// Pages by path ("/index.html"), each with its content type; "/" serves "/index.html".
class MapAssets final : public AssetProvider {
public:
    void add(std::string path, std::string type, std::string body) {
        files_[std::move(path)] = {std::move(type), std::move(body)};
    }

    HttpResponse serve(std::string_view path) const override {
        std::string key(path.substr(0, path.find_first_of("?#")));
        if (key.empty() || key == "/") key = "/index.html";
        HttpResponse r;
        auto it = files_.find(key);
        if (it == files_.end()) {
            r.status = 404;
            r.headers.push_back({"Content-Type", "text/plain"});
            return r;
        }
        r.headers.push_back({"Content-Type", it->second.first});
        r.body.assign(it->second.second.begin(), it->second.second.end());
        return r;
    }

private:
    std::map<std::string, std::pair<std::string, std::string>, std::less<>> files_;
};

inline constexpr const char* kTestPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>test</title></head>"
    "<body><p>test page</p></body></html>";

// An access check that refuses every command to the window labelled `label`, as the access list
// refuses a window it does not name.
inline AccessCheck refusing_window(std::string label) {
    return
        [label = std::move(label)](std::string_view command, const CallSource& source) -> Status {
            if (source.window_label == label) return error(not_allowed_text(command));
            return {};
        };
}

class GuiDriver {
public:
    // Folders of the web engine go to a temporary home; the scheme is "vxtest".
    // identifier: the application identifier the built application gets.
    explicit GuiDriver(std::string identifier = "app.vexil.guitest")
        : identifier_(std::move(identifier)), runtime_(2, 4),
          assets_(std::make_shared<MapAssets>()) {
        setenv("HOME", home_.str().c_str(), 1);
        setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
        for (const char* folder : {"data", "config", "cache"})
            std::filesystem::create_directories(home_ / folder);
        assets_->add("/index.html", "text/html", kTestPage);
    }

    // The runtime's threads end first: work they still hold may keep the application alive, and
    // the application must go on the main thread, this one, once the driver holds its only
    // reference.
    ~GuiDriver() {
        runtime_.shutdown();
        release_app();
    }
    GuiDriver(const GuiDriver&) = delete;
    GuiDriver& operator=(const GuiDriver&) = delete;

    MapAssets& assets() { return *assets_; }
    // Serves the application origin from provider instead of the in-memory pages; before start().
    void serve_with(std::shared_ptr<const AssetProvider> provider) {
        provider_ = std::move(provider);
    }
    CommandTable& commands() { return table_; }
    Runtime& runtime() { return runtime_; }
    const TempDir& home() const { return home_; }

    // Builds the application (no window yet). configure may add plugins or hooks; adjust may
    // change the application's configuration.
    GtkApp& start(const std::function<void(AppBuilder&)>& configure = {},
                  const std::function<void(AppConfig&)>& adjust = {}) {
        AppConfig config;
        config.identifier = identifier_;
        config.scheme = "vxtest";
        config.assets = provider_;
        if (adjust) adjust(config);
        AppBuilder builder(std::move(config));
        builder.command_handler(
            [this](CommandCall call) { return table_.dispatch(std::move(call)); });
        if (configure) configure(builder);
        auto built = builder.build(runtime_);
        if (!built) throw std::runtime_error("build failed: " + built.error());
        release_app();
        app_ = *built;
        return *app_;
    }

    GtkApp& app() { return *app_; }

    // Opens a window on page and waits until its page has loaded.
    void open(const std::string& label, const std::string& page = "index.html") {
        WindowOptions options;
        options.label = label;
        options.page = page;
        options.title = label;
        open(options);
    }
    void open(const WindowOptions& options) {
        Status s = app_->open_window(options);
        if (!s) throw std::runtime_error("open_window: " + s.error());
        wait_loaded(options.label);
    }

    void wait_loaded(const std::string& label) {
        pump_until([&] {
            WebKitWebView* view = app_->web_view(label);
            return view != nullptr && !webkit_web_view_is_loading(view) &&
                   webkit_web_view_get_uri(view) != nullptr;
        });
    }

    // Runs the main loop until done() holds; throws when it does not within the test's patience.
    template <class F> void pump_until(F done) {
        if (!pump_within_patience(done))
            throw std::runtime_error("timed out waiting on the main loop");
    }

    // Runs the main loop until done() holds, for at most the test's patience; gives whether it
    // held.
    template <class F> bool pump_within_patience(F done) {
        const auto deadline = patience_deadline();
        // A periodic source makes sure the blocking iteration comes back to test done().
        const guint tick = g_timeout_add(
            10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        bool held = done();
        while (!held && std::chrono::steady_clock::now() <= deadline) {
            g_main_context_iteration(nullptr, TRUE);
            held = done();
        }
        g_source_remove(tick);
        return held;
    }

    // Runs body as the body of an async function in the page of window label and returns its
    // awaited result as JSON (written by the page, so object keys keep their order); a thrown
    // value or rejection becomes a runtime_error.
    Json eval(const std::string& label, const std::string& body) {
        const std::string script = "const result = await (async () => {" + body +
                                   "\n})();\n"
                                   "return result === undefined ? 'null' : JSON.stringify(result);";
        struct Outcome {
            bool done = false;
            std::string json;
            std::string error;
        } outcome;
        WebKitWebView* view = app_->web_view(label);
        if (view == nullptr) throw std::runtime_error("no window " + label);
        webkit_web_view_call_async_javascript_function(
            view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* out = static_cast<Outcome*>(data);
                GError* err = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &err);
                if (value == nullptr) {
                    out->error = err ? err->message : "script failed";
                    if (err) g_error_free(err);
                } else {
                    char* json = jsc_value_to_string(value);
                    out->json = json ? json : "null";
                    g_free(json);
                    g_object_unref(value);
                }
                out->done = true;
            },
            &outcome);
        pump_until([&] { return outcome.done; });
        if (!outcome.error.empty()) throw std::runtime_error("page script: " + outcome.error);
        auto parsed = parse_json(outcome.json);
        if (!parsed) throw std::runtime_error("page result is not JSON: " + outcome.json);
        return *parsed;
    }

private:
    // Lets the application go on this thread: its windows and web engine may only be destroyed
    // on the main thread, and a command that has answered may still be ending on a worker thread
    // with the application in its call. The loop runs until this driver holds the only
    // reference, so that the last one never goes on a worker thread.
    void release_app() {
        if (!app_) return;
        if (!pump_within_patience([&] { return app_.use_count() == 1; }))
            std::fprintf(stderr, "the application is still held %ld times; released anyway\n",
                         app_.use_count() - 1);
        app_.reset();
    }

    std::string identifier_;
    TempDir home_;
    Runtime runtime_;
    std::shared_ptr<MapAssets> assets_;
    std::shared_ptr<const AssetProvider> provider_ = assets_;
    CommandTable table_;
    std::shared_ptr<GtkApp> app_;
};

} // namespace vexil::testing
