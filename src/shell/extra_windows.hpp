// Windows that the web UI opens on itself besides "main", and the window-related commands:
// open_new_window, close_window_quietly, desktop_confirm_quit and desktop_cancel_quit. The rules
// here need no window, so they are callable (and tested) headless. Thread-safe (pure).
#pragma once

#include "base/command_table.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexil::shell {

// The window layer's refusal for a call that does not come from the single web view of a window.
inline constexpr std::string_view kNotWebviewWindowText =
    "the calling webview is not the single webview of a window";

// True when some open window's label is not in asked.
bool has_unasked_window(const std::vector<std::string>& open, const std::set<std::string>& asked);

// The application page for a window query: white space trimmed at both ends, leading "?"
// removed; "index.html?" + the rest, or "index.html" when nothing is left.
std::string new_window_page(std::string_view query);

// The position of a new window: (x, y) when both are given and finite; none means centred.
std::optional<std::pair<double, double>> new_window_position(std::optional<double> x,
                                                             std::optional<double> y);

// The body of open_new_window: builds the window "tab-" + a new UUID on the page of query,
// 1000 x 700 (at least 720 x 480), titled "Vexil", placed or centred, and focuses it.
Result<std::string> open_new_window(AppHandle& app, std::string_view query, std::optional<double> x,
                                    std::optional<double> y);

// The body of close_window_quietly for the window labelled label: destroys it without a close
// request, running kill_children first when it is the last window.
Status close_window_quietly(AppHandle& app, std::string_view label,
                            const std::function<void()>& kill_children);

// The label of the window whose web view sent the call; throws CommandError with
// kNotWebviewWindowText when the call came from no open web-view window.
std::string invoking_webview_window(const Invocation& inv);

// Adds the window commands to the table.
void register_window_commands(CommandTable& table);

} // namespace vexil::shell
