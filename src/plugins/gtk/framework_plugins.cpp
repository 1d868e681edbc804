#include "plugins/gtk/framework_plugins.hpp"

#include <gio/gio.h>

#include <cstdio>

#include "framework/access_check.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "plugins/opener_commands.hpp"
#include "plugins/path_commands.hpp"
#include "plugins/store_commands.hpp"
#include "plugins/system_commands.hpp"

namespace vexil {
extern const char kOpenLinksScript[];
} // namespace vexil

namespace vexil::plugins {

namespace {

// A plugin whose whole work is adding its commands when the application is built.
class CommandPlugin final : public Plugin {
public:
    using Adder = std::function<void(GtkApp& app, CommandTable& commands)>;
    CommandPlugin(std::string name, Adder adder)
        : name_(std::move(name)), adder_(std::move(adder)) {}

    std::string name() const override { return name_; }
    Status initialize(GtkApp& app) override {
        adder_(app, app.router().plugin_commands());
        return {};
    }

private:
    std::string name_;
    Adder adder_;
};

} // namespace

Status open_with_desktop(const std::string& url) {
    g_autoptr(GError) err = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) return {};
    return error(err != nullptr ? err->message : "cannot open " + url);
}

namespace {

// The scopes of a command, copied out of the access list: their path patterns are compiled
// only when the application's folders are known, when the application is built.
struct ScopeCopies {
    std::vector<AccessScope> scopes;

    ScopeCopies(const AccessControl& acl, std::string_view command) {
        for (const AccessScope* s : scopes_of(acl, command))
            scopes.push_back(*s);
    }
    std::vector<const AccessScope*> refs() const {
        std::vector<const AccessScope*> out;
        for (const AccessScope& s : scopes)
            out.push_back(&s);
        return out;
    }
};

// The opener's commands, its script that hands clicked outside links to open_url, and the
// addresses that the window layer refused to show, which go to the desktop when the same scopes
// admit them.
class OpenerPlugin final : public Plugin {
public:
    OpenerPlugin(const AccessControl& acl, Opener opener)
        : copies_(acl, "plugin:opener|open_url"),
          urls_(std::make_shared<const UrlScope>(copies_.refs())), opener_(std::move(opener)) {}

    std::string name() const override { return "opener"; }

    Status initialize(GtkApp& app) override {
        // Only the path entries of the same scopes admit a file to reveal.
        auto paths = std::make_shared<const FsScope>(copies_.refs(), scope_folders(app.paths()));
        add_opener_commands(app.router().plugin_commands(), urls_, paths, opener_);
        return {};
    }

    // After the bridge, whose invoke the script calls.
    void on_web_view(GtkApp&, std::string_view, WebKitWebView* view) override {
        g_autoptr(WebKitUserScript) script =
            webkit_user_script_new(kOpenLinksScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view),
                                               script);
    }

    bool on_outside_address(GtkApp&, std::string_view, const std::string& url) override {
        const auto admitted = urls_->admit(url);
        if (!admitted) return false;
        if (Status opened = opener_.open_url(*admitted); !opened)
            std::fprintf(stderr, "opening %s: %s\n", admitted->c_str(), opened.error().c_str());
        return true;
    }

private:
    ScopeCopies copies_;
    std::shared_ptr<const UrlScope> urls_;
    Opener opener_;
};

} // namespace

std::unique_ptr<Plugin> make_fs_plugin(const AccessControl& acl, StartWatch start_watch,
                                       ShareFsScope share_scope) {
    ScopeCopies copies(acl, "plugin:fs|read_file");
    return std::make_unique<CommandPlugin>(
        "fs", [copies, start_watch, share_scope](GtkApp& app, CommandTable& t) {
            auto scope = std::make_shared<FsScope>(copies.refs(), scope_folders(app.paths()));
            if (share_scope) share_scope(app, scope);
            add_fs_commands(t, scope, start_watch);
        });
}

std::unique_ptr<Plugin> make_store_plugin() {
    return std::make_unique<CommandPlugin>("store",
                                           [](GtkApp&, CommandTable& t) { add_store_commands(t); });
}

std::unique_ptr<Plugin> make_opener_plugin(const AccessControl& acl, Opener opener) {
    return std::make_unique<OpenerPlugin>(acl, std::move(opener));
}

std::unique_ptr<Plugin> make_os_plugin() {
    return std::make_unique<CommandPlugin>("os",
                                           [](GtkApp&, CommandTable& t) { add_os_commands(t); });
}

std::unique_ptr<Plugin> make_process_plugin() {
    return std::make_unique<CommandPlugin>(
        "process", [](GtkApp&, CommandTable& t) { add_process_commands(t); });
}

std::unique_ptr<Plugin> make_core_plugin(AppInfo info) {
    return std::make_unique<CommandPlugin>("core", [info](GtkApp&, CommandTable& t) {
        add_app_commands(t, info);
        add_path_commands(t);
        add_resources_commands(t);
    });
}

} // namespace vexil::plugins
