/*
 * Holds the rules for opening and closing windows at a page's request and puts them, with the quit
 * answers, into the command table. The open and close handlers read their arguments at once and
 * return Work that owns copies of them, while the quit handlers reply directly. Commands that act
 * on the calling window get its label from invoking_webview_window, so they act only for a window
 * that is still open.
 */
#include "shell/extra_windows.hpp"

#include "base/random.hpp"
#include "base/white_space.hpp"
#include "shell/proc_walk.hpp"
#include "shell/quit_gate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vexil::shell {

// With no open windows the answer is false.
bool has_unasked_window(const std::vector<std::string>& open, const std::set<std::string>& asked) {
    return std::any_of(open.begin(), open.end(),
                       [&](const std::string& label) { return !asked.contains(label); });
}

std::string new_window_page(std::string_view query) {
    std::string_view rest = trim_white_space(query);
    while (!rest.empty() && rest.front() == '?')
        rest.remove_prefix(1);
    if (rest.empty()) return "index.html";
    return "index.html?" + std::string(rest);
}

std::optional<std::pair<double, double>> new_window_position(std::optional<double> x,
                                                             std::optional<double> y) {
    // A lone coordinate is dropped, as is a pair containing NaN or infinity; the window is then
    // left without a position.
    if (x && y && std::isfinite(*x) && std::isfinite(*y)) return std::pair(*x, *y);
    return std::nullopt;
}

Result<std::string> open_new_window(AppHandle& app, std::string_view query, std::optional<double> x,
                                    std::optional<double> y) {
    WindowOptions options;
    options.label = "tab-" + new_uuid_v4();
    options.page = new_window_page(query);
    options.title = "Vexil";
    options.inner_size = {1000, 700};
    options.min_inner_size = WindowSize{720, 480};
    if (const auto at = new_window_position(x, y))
        options.position = WindowPosition{at->first, at->second};
    // Only a failed build is reported. The result of focusing is dropped, because by then the
    // window exists and the caller needs its label.
    if (auto built = app.open_window(options); !built) return fail(built);
    (void)app.focus_window(options.label);
    return options.label;
}

Status close_window_quietly(AppHandle& app, std::string_view label,
                            const std::function<void()>& kill_children) {
    // The count is taken while the closing window is still listed, so a size of 1 means it is the
    // last one. The children are killed before the window is destroyed.
    if (app.window_labels().size() < 2) kill_children();
    return app.destroy_window(label);
}

std::string invoking_webview_window(const Invocation& inv) {
    const std::string& label = inv.window_label();
    const std::vector<std::string> open = inv.app().window_labels();
    // Being named in the call is not enough: the label must also be among the windows open now.
    if (label.empty() || std::find(open.begin(), open.end(), label) == open.end())
        throw CommandError(std::string(kNotWebviewWindowText));
    return label;
}

void register_window_commands(CommandTable& table) {
    // Building and destroying windows is the window layer's: on the main thread.
    table.add("open_new_window", Runs::main, [](Invocation& inv) -> Next {
        std::string query = inv.string("query");
        const auto x = inv.optional_number("x");
        const auto y = inv.optional_number("y");
        // The captures are values, so the work does not refer back to inv.
        return Work([app = inv.call().app, query = std::move(query), x, y] {
            return to_reply(open_new_window(*app, query, x, y));
        });
    });
    table.add("close_window_quietly", Runs::main, [](Invocation& inv) -> Next {
        // The label is resolved in the capture, while the handler runs, so a refused caller throws
        // before any work is returned.
        return Work([app = inv.call().app, label = invoking_webview_window(inv)] {
            return to_reply(close_window_quietly(*app, label, [] { kill_webkit_children(); }));
        });
    });
    // Each reads its arguments in the dispatcher's order: the invoking window, the gate, then
    // the page's requestId.
    table.add("desktop_confirm_quit", Runs::here, [](Invocation& inv) -> Next {
        // Checked first, so a call from no open window is refused before the gate or the requestId
        // is looked at.
        const std::string label = invoking_webview_window(inv);
        auto gate = inv.state<QuitGate>("gate");
        const std::string id = inv.string("requestId");
        return to_reply(desktop_confirm_quit(inv.app(), *gate, label, id));
    });
    table.add("desktop_cancel_quit", Runs::here, [](Invocation& inv) -> Next {
        const std::string label = invoking_webview_window(inv);
        auto gate = inv.state<QuitGate>("gate");
        const std::string id = inv.string("requestId");
        return to_reply(desktop_cancel_quit(inv.app(), *gate, label, id));
    });
}

} // namespace vexil::shell
