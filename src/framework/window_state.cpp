/*
 * Holds window states in a map and moves them to and from one JSON object. load() replaces the map
 * with the file's entries, find() and update() touch the map alone, and changes reach the disk
 * only through save(). Since save() writes just what the map holds, load() has to come first or
 * the states already in the file are lost.
 */
#include "framework/window_state.hpp"

#include "base/atomic_file.hpp"
#include "base/read_file.hpp"

namespace vexil {

namespace {

Json to_json(const WindowState& s) {
    return Json{{"width", s.width},
                {"height", s.height},
                {"x", s.x},
                {"y", s.y},
                {"maximized", s.maximized},
                {"visible", s.visible},
                {"decorated", s.decorated},
                {"fullscreen", s.fullscreen}};
}

std::optional<WindowState> from_json(const Json& j) {
    // An entry counts only when all eight fields are there with the right type; one bad field
    // rejects the entry, not the file.
    if (!j.is_object()) return std::nullopt;
    WindowState s;
    for (auto [key, field] :
         {std::pair{"width", &s.width}, {"height", &s.height}, {"x", &s.x}, {"y", &s.y}}) {
        const Json* v = json_member(j, key);
        if (v == nullptr || !v->is_number_integer()) return std::nullopt;
        // Read in 64 bits so that 3000000000 is refused instead of being narrowed to a wrong int.
        const auto n = v->get<std::int64_t>();
        if (n < INT32_MIN || n > INT32_MAX) return std::nullopt;
        *field = static_cast<int>(n);
    }
    for (auto [key, field] : {std::pair{"maximized", &s.maximized},
                              {"visible", &s.visible},
                              {"decorated", &s.decorated},
                              {"fullscreen", &s.fullscreen}}) {
        const Json* v = json_member(j, key);
        if (v == nullptr || !v->is_boolean()) return std::nullopt;
        *field = v->get<bool>();
    }
    // A position may be negative, but a window needs a positive size.
    if (s.width <= 0 || s.height <= 0) return std::nullopt;
    return s;
}

} // namespace

void WindowState::take(const WindowState& other, std::uint32_t flags) {
    // Parts whose bit is not set keep their present values: flags of 3 take size and position
    // only.
    if (flags & state_flags::kSize) width = other.width, height = other.height;
    if (flags & state_flags::kPosition) x = other.x, y = other.y;
    if (flags & state_flags::kMaximized) maximized = other.maximized;
    if (flags & state_flags::kVisible) visible = other.visible;
    if (flags & state_flags::kDecorations) decorated = other.decorated;
    if (flags & state_flags::kFullscreen) fullscreen = other.fullscreen;
}

std::string window_state_key(std::string_view label) {
    return label.starts_with("tab-") ? std::string("tab") : std::string(label);
}

void WindowStateFile::load() {
    // Cleared before reading, so a failed load leaves no states from an earlier one.
    states_.clear();
    auto text = read_whole_file(path_);
    if (!text) return;
    auto parsed = parse_json(*text);
    if (!parsed || !parsed->is_object()) return;
    for (const auto& [key, value] : parsed->items())
        if (auto state = from_json(value)) states_.insert_or_assign(key, *state);
}

Status WindowStateFile::save() const {
    Json all = Json::object();
    for (const auto& [key, state] : states_)
        all[key] = to_json(state);
    const std::string text = dump_json(all);
    return write_file_atomic(
        path_.string(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

const WindowState* WindowStateFile::find(std::string_view key) const {
    auto it = states_.find(key);
    // Points into the map: a later update() of the key shows through it, and load() makes it
    // dangle.
    return it == states_.end() ? nullptr : &it->second;
}

void WindowStateFile::update(const std::string& key, const WindowState& state,
                             std::uint32_t flags) {
    // A new key takes the whole state whatever the flags say, as it has no older values to keep.
    auto [it, added] = states_.try_emplace(key, state);
    if (!added) it->second.take(state, flags);
}

} // namespace vexil
