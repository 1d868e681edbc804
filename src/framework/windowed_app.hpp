// What the window layer and the headless application share: the operations on one window by
// label, each carried out by the application as one WindowAction; events to every window;
// channels named by the page's argument; and the managed state, path resolver and runtime that
// every application holds. Thread-safe, as AppHandle.
#pragma once

#include "base/app_handle.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vexil {

// One operation on one window.
struct WindowAction {
    enum class Kind { show, unminimize, focus, destroy, set_icon };
    Kind kind;
    // For set_icon: a well-formed icon, alive for the call.
    const RgbaImage* icon = nullptr;
};

class WindowedApp : public AppHandle {
public:
    Status show_window(std::string_view label) final;
    Status unminimize_window(std::string_view label) final;
    Status focus_window(std::string_view label) final;
    Status destroy_window(std::string_view label) final;
    Status set_window_icon(std::string_view label, const RgbaImage& icon) final;
    void emit_all(std::string_view event, const Json& payload) final;
    Result<std::shared_ptr<Channel>> channel(std::string_view label,
                                             std::string_view argument) final;
    StateRegistry& state() final { return *state_; }
    const PathResolver& paths() const final { return paths_; }
    Runtime& runtime() final { return runtime_; }

protected:
    WindowedApp(std::string identifier, Runtime& runtime, std::shared_ptr<StateRegistry> state);

    // Carries out action on the window `label`; fails with no_window() when there is none. A
    // destroyed window is reported as a run event, as a window the user closed.
    virtual Status act(std::string_view label, const WindowAction& action) = 0;
    // The channel `id` of the page of window `label`; fails with no_window() when there is none.
    virtual Result<std::shared_ptr<Channel>> open_channel(std::string_view label,
                                                          std::uint32_t id) = 0;

    static Error no_window(std::string_view label);

private:
    Runtime& runtime_;
    PathResolver paths_;
    std::shared_ptr<StateRegistry> state_;
};

} // namespace vexil
