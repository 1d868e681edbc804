// The saved states of the application's windows: geometry and look per key, kept in one JSON
// file that is read once and rewritten whole (atomically) at every save. A file that cannot be
// read or does not hold states is treated as empty, so a damaged file never stops the program.
// Plain data; the window-state plugin guards it.
#pragma once

#include "base/json.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vexil {

// Which parts of a window's state are saved and restored.
namespace state_flags {
inline constexpr std::uint32_t kSize = 1 << 0;
inline constexpr std::uint32_t kPosition = 1 << 1;
inline constexpr std::uint32_t kMaximized = 1 << 2;
inline constexpr std::uint32_t kVisible = 1 << 3;
inline constexpr std::uint32_t kDecorations = 1 << 4;
inline constexpr std::uint32_t kFullscreen = 1 << 5;
inline constexpr std::uint32_t kAll = 0x3f;
} // namespace state_flags

struct WindowState {
    // Inner size and the position of the window, as they were outside the maximized and
    // fullscreen states.
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    // Copies the parts named by flags from other.
    void take(const WindowState& other, std::uint32_t flags);
};

// The key a window's state is kept under: "tab" for every label beginning with "tab-", the
// label itself otherwise.
std::string window_state_key(std::string_view label);

class WindowStateFile {
public:
    explicit WindowStateFile(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }
    // Reads the file; a missing, unreadable or malformed file gives no states, and a malformed
    // entry is left out.
    void load();
    // Rewrites the file with every state.
    Status save() const;

    const WindowState* find(std::string_view key) const;
    // Updates the parts named by flags of the state under key (a new key starts from `state`).
    void update(const std::string& key, const WindowState& state, std::uint32_t flags);

private:
    std::filesystem::path path_;
    std::map<std::string, WindowState, std::less<>> states_;
};

} // namespace vexil
