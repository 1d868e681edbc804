// The URL-scheme registration: a hidden desktop entry "thevexil-handler.desktop" in the user's
// applications folder makes the desktop hand "thevexil:" links to this program; "xdg-mime" and
// "update-desktop-database" then register it. Every failure ends the attempt silently; the next
// start tries again. Runs on a plain thread of its own; touches only its own file and children.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexil::shell {

inline constexpr std::string_view kSchemeEntryName = "thevexil-handler.desktop";

// What the registration reads from its process, gathered up front so tests can supply it.
struct SchemeRegistrationInput {
    std::optional<std::string> appimage;      // APPIMAGE, also when set but empty
    std::optional<std::string> executable;    // the running executable's path, if known
    std::optional<std::string> xdg_data_home; // XDG_DATA_HOME
    std::optional<std::string> home;          // HOME
    std::string search_path;                  // PATH, where the two tools are looked up
};

SchemeRegistrationInput scheme_registration_input_from_process();

enum class SchemeRegistration {
    no_program_path,
    no_data_folder,
    refused_program_path,
    unchanged,
    write_failed,
    written, // the entry was written and the tools were run (whatever they answered)
};

// The program path as the entry quotes it: APPIMAGE when set, else the executable, as UTF-8.
std::optional<std::string> scheme_program_path(const SchemeRegistrationInput& input);

// True for a path that must never stand in the entry: empty, or holding '"', '$', '\', '`', a
// control character (below U+0020 or U+007F to U+009F).
bool is_refused_program_path(std::string_view path);

// The entry's exact content for a program path that is not refused.
std::string scheme_desktop_entry(std::string_view program_path);

SchemeRegistration register_url_scheme(const SchemeRegistrationInput& input);

// The registration with this process's environment; the setup hook runs it on its own thread.
inline void register_url_scheme() {
    (void)register_url_scheme(scheme_registration_input_from_process());
}

} // namespace vexil::shell
