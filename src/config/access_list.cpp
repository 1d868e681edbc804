/*
 * Expands a compact table of plugin commands into the access list the framework consumes. For each
 * table entry it builds a key from plugin and command name and attaches the stated number of
 * identical grants. One grant is then linked by a numeric key to a command scope, and the scopes
 * shared by a whole plugin are added at the end. The data is constant, so each call builds an
 * equal result.
 */
#include "config/access_list.hpp"

#include <initializer_list>

namespace vexil::config {

namespace {

// A command and how many identical grants it has.
struct Entry {
    // Joined with the plugin's name to form the key: "open" under "dialog" becomes
    // "plugin:dialog|open".
    const char* name;
    // Entries written with a name alone, such as {"clear"}, get one grant; {"emit", 2} gets two.
    int grants = 1;
};

// An initializer_list does not own its elements. The rows stay valid because the table they belong
// to has static storage; a row built from a local list and kept longer would dangle.
struct PluginCommands {
    const char* plugin;
    std::initializer_list<Entry> commands;
};

// The granted commands, per plugin. Every grant is for the application's own pages in the
// windows "main" and "tab-*"; the map sorts the keys.
const std::initializer_list<PluginCommands> kGranted = {
    {"app",
     {{"bundle_type"},
      {"framework_version"},
      {"identifier"},
      {"name", 2},
      {"register_listener"},
      {"remove_listener"},
      {"supports_multiple_windows"},
      {"version", 2}}},
    {"clipboard-manager",
     {{"clear"}, {"read_image"}, {"read_text"}, {"write_image"}, {"write_text"}}},
    {"dialog", {{"message"}, {"open"}, {"save"}}},
    {"event", {{"emit", 2}, {"emit_to", 2}, {"listen", 2}, {"unlisten", 2}}},
    {"fs",
     {{"copy_file"},
      {"exists", 2},
      {"lstat"},
      {"mkdir", 2},
      {"open"},
      {"read_dir", 2},
      {"read_file", 2},
      {"read_text_file", 2},
      {"read_text_file_lines"},
      {"read_text_file_lines_next", 2},
      {"remove"},
      {"rename"},
      {"size"},
      {"stat"},
      {"unwatch"},
      {"watch"},
      {"write"},
      {"write_file"},
      {"write_text_file"}}},
    {"image", {{"from_bytes"}, {"from_path"}, {"new"}, {"rgba"}, {"size"}}},
    {"menu",
     {{"append"},
      {"create_default"},
      {"get"},
      {"insert"},
      {"is_checked"},
      {"is_enabled"},
      {"items"},
      {"new"},
      {"popup"},
      {"prepend"},
      {"remove"},
      {"remove_at"},
      {"set_accelerator"},
      {"set_as_app_menu"},
      {"set_as_help_menu_for_nsapp"},
      {"set_as_window_menu"},
      {"set_as_windows_menu_for_nsapp"},
      {"set_checked"},
      {"set_enabled"},
      {"set_icon"},
      {"set_text"},
      {"text"}}},
    {"opener", {{"open_url", 2}, {"reveal_item_in_dir", 2}}},
    {"os",
     {{"arch"}, {"exe_extension"}, {"family"}, {"locale"}, {"os_type"}, {"platform"}, {"version"}}},
    {"path",
     {{"basename", 2},
      {"dirname", 2},
      {"extname", 2},
      {"is_absolute", 2},
      {"join", 2},
      {"normalize", 2},
      {"resolve", 2},
      {"resolve_directory", 2}}},
    {"process", {{"exit"}, {"restart"}}},
    {"resources", {{"close"}}},
    {"store",
     {{"clear"},
      {"delete"},
      {"entries"},
      {"get"},
      {"get_store"},
      {"has"},
      {"keys"},
      {"length"},
      {"load"},
      {"reload"},
      {"reset"},
      {"save"},
      {"set"},
      {"values"}}},
    {"tray",
     {{"get_by_id"},
      {"new"},
      {"remove_by_id"},
      {"set_icon"},
      {"set_icon_as_template"},
      {"set_icon_with_as_template"},
      {"set_menu"},
      {"set_show_menu_on_left_click"},
      {"set_temp_dir_path"},
      {"set_title"},
      {"set_tooltip"},
      {"set_visible"}}},
    {"webview",
     {{"create_webview_window"},
      {"get_all_webviews"},
      {"internal_toggle_devtools"},
      {"print"},
      {"webview_position"},
      {"webview_size"}}},
    {"window-state", {{"filename"}, {"restore_state"}, {"save_window_state"}}},
    {"window",
     {{"activity_name"},
      {"available_monitors"},
      {"close"},
      {"create"},
      {"current_monitor"},
      {"cursor_position"},
      {"destroy"},
      {"get_all_windows"},
      {"hide"},
      {"inner_position", 2},
      {"inner_size", 2},
      {"internal_toggle_maximize"},
      {"is_always_on_top"},
      {"is_closable"},
      {"is_decorated"},
      {"is_enabled"},
      {"is_focused", 2},
      {"is_fullscreen", 2},
      {"is_maximizable"},
      {"is_maximized", 2},
      {"is_minimizable"},
      {"is_minimized"},
      {"is_resizable"},
      {"is_visible"},
      {"maximize"},
      {"minimize"},
      {"monitor_from_point"},
      {"outer_position", 2},
      {"outer_size", 2},
      {"primary_monitor"},
      {"scale_factor", 2},
      {"scene_identifier"},
      {"set_background_color"},
      {"set_focus"},
      {"set_fullscreen"},
      {"set_position"},
      {"set_size"},
      {"set_theme"},
      {"set_title"},
      {"show"},
      {"start_dragging"},
      {"theme", 2},
      {"title", 2},
      {"toggle_maximize"},
      {"unmaximize"},
      {"unminimize"}}},
};

// The one grant that carries a command scope: the second of the opener's open_url.
constexpr const char* kScopedCommand = "plugin:opener|open_url";
// Joins the scoped grant to its entry in command_scopes. Both places use this constant, so they
// cannot drift apart.
constexpr std::uint64_t kOpenUrlScopeKey = 1;

// The same two window patterns go into each grant, so a window whose label matches neither is not
// named by any of them. The grant starts without a scope key; build_access_control sets it where
// one is needed.
CommandGrant local_grant() {
    CommandGrant g{LocalPage{}, {}, {}, std::nullopt};
    g.windows.emplace_back("main");
    g.windows.emplace_back("tab-*");
    return g;
}

// Turns each value into a one-member object, in the given order and without removing repeats:
// member "url" with "tel:*" yields {"url":"tel:*"}.
std::vector<Json> objects(const char* member, std::initializer_list<const char*> values) {
    std::vector<Json> out;
    for (const char* v : values)
        out.push_back(Json{{member, v}});
    return out;
}

AccessScope fs_scope() {
    AccessScope s;
    s.allow = objects("path", {
                                  "$APPCONFIG",   "$APPDATA",      "$APPLOCALDATA",    "$APPCACHE",
                                  "$APPLOG",      "$APPCONFIG",    "$APPCONFIG/**",    "$APPDATA",
                                  "$APPDATA/**",  "$APPLOCALDATA", "$APPLOCALDATA/**", "$APPCACHE",
                                  "$APPCACHE/**", "$APPLOG",       "$APPLOG/**",       "$APPDATA",
                                  "$APPDATA/**",  "$APPCONFIG",    "$APPCONFIG/**",    "$APPCACHE",
                                  "$APPCACHE/**", "$APPLOG",       "$APPLOG/**",       "$TEMP",
                                  "$TEMP/**",
                              });
    // The web views' own data under the local data folder.
    s.deny = objects("path", {
                                 "$APPLOCALDATA/CacheStorage/**",
                                 "$APPLOCALDATA/cookies",
                                 "$APPLOCALDATA/hsts-storage.sqlite",
                                 "$APPLOCALDATA/serviceworkers/**",
                                 "$APPLOCALDATA/WebKitCache/**",
                                 "$APPLOCALDATA/databases/**",
                                 "$APPLOCALDATA/localstorage/**",
                                 "$APPLOCALDATA/mediakeys/**",
                                 "$APPLOCALDATA/storage/**",
                             });
    return s;
}

} // namespace

AccessControl build_access_control() {
    AccessControl acl;
    for (const PluginCommands& p : kGranted) {
        for (const Entry& e : p.commands) {
            // The format must match kScopedCommand exactly. If either changed alone, the
            // comparison below would never hold and no grant would receive the scope key, with no
            // error raised.
            std::string key = std::string("plugin:") + p.plugin + "|" + e.name;
            std::vector<CommandGrant> grants;
            for (int i = 0; i < e.grants; ++i)
                grants.push_back(local_grant());
            // Marks the last grant alone. For open_url with its count of 2, the first grant stays
            // without a key and the second gets key 1. Lowering that count to 1 would leave just
            // the scoped grant.
            if (key == kScopedCommand) grants.back().scope_key = kOpenUrlScopeKey;
            // emplace keeps an entry that already exists, so listing a command twice under one
            // plugin does not add up its grants; raise the count in the table instead.
            acl.allowed.emplace(std::move(key), std::move(grants));
        }
    }
    // The scope that key 1 refers to: three URL patterns allowed and an empty deny list. Unlike
    // the opener's global scope below, it has no "tel:*".
    acl.command_scopes.emplace(
        kOpenUrlScopeKey, AccessScope{objects("url", {"http://*", "https://*", "mailto:*"}), {}});
    // Global scopes are filed under the plugin's name alone, without the "plugin:" prefix or a
    // command.
    acl.global_scopes.emplace("fs", fs_scope());
    acl.global_scopes.emplace(
        "opener", AccessScope{objects("url", {"mailto:*", "tel:*", "http://*", "https://*"}), {}});
    return acl;
}

} // namespace vexil::config
