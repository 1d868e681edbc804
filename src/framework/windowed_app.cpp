/*
 * Turns the calls on a labelled window into one WindowAction each and passes them to act(), which
 * the concrete application implements. Events and channels go the same way, through emit_to() and
 * open_channel().
 */
#include "framework/windowed_app.hpp"

namespace vexil {

WindowedApp::WindowedApp(std::string identifier, Runtime& runtime,
                         std::shared_ptr<StateRegistry> state)
    : runtime_(runtime), paths_(std::move(identifier)), state_(std::move(state)) {}

Error WindowedApp::no_window(std::string_view label) {
    return error("no window labelled " + std::string(label));
}

Status WindowedApp::show_window(std::string_view label) {
    return act(label, {WindowAction::Kind::show});
}

Status WindowedApp::unminimize_window(std::string_view label) {
    return act(label, {WindowAction::Kind::unminimize});
}

Status WindowedApp::focus_window(std::string_view label) {
    return act(label, {WindowAction::Kind::focus});
}

Status WindowedApp::destroy_window(std::string_view label) {
    return act(label, {WindowAction::Kind::destroy});
}

Status WindowedApp::set_window_icon(std::string_view label, const RgbaImage& icon) {
    // Refused before act() runs, so an implementation need not check the pixels of an icon sent
    // from here.
    if (!icon.well_formed()) return error("the icon's pixels do not match its size");
    return act(label, {WindowAction::Kind::set_icon, &icon});
}

void WindowedApp::emit_all(std::string_view event, const Json& payload) {
    // A failure for one window is ignored, so the others still get the event.
    for (const std::string& label : window_labels())
        (void)emit_to(label, event, payload);
}

Result<std::shared_ptr<Channel>> WindowedApp::channel(std::string_view label,
                                                      std::string_view argument) {
    // Parsed first, so a bad argument is reported even when the window does not exist.
    auto id = parse_channel_argument(argument);
    if (!id) return fail(id);
    return open_channel(label, *id);
}

} // namespace vexil
