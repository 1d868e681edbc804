/*
 * Writes a desktop entry that names this program as the handler of its URL scheme, then has two
 * desktop tools register it. The inputs are gathered into one struct, from which
 * scheme_program_path and data_folder choose the program and the target folder.
 * register_url_scheme runs the checks before it touches the disk, and returns early when the entry
 * is already right.
 */
#include "shell/desktop_entry.hpp"

#include "base/file_ops.hpp"
#include "base/read_file.hpp"
#include "base/spawn.hpp"
#include "base/utf8.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace vexil::shell {

namespace fs = std::filesystem;

namespace {

// Keeps unset apart from set but empty, which scheme_program_path relies on.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<fs::path> data_folder(const SchemeRegistrationInput& input) {
    // An empty or relative value is treated as unset, and HOME decides.
    if (input.xdg_data_home && !input.xdg_data_home->empty() && input.xdg_data_home->front() == '/')
        return fs::path(*input.xdg_data_home);
    if (!input.home) return std::nullopt;
    return fs::path(*input.home + "/.local/share");
}

bool write_whole(const fs::path& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool ok = write_all(fd, content) == 0;
    // close comes first in the expression, so the descriptor is released even after a failed
    // write. Its result counts because some file systems report a write error only then.
    return ::close(fd) == 0 && ok;
}

// A tool that is missing or fails is ignored.
void run_tool(std::string_view name, const std::vector<std::string>& args,
              const std::string& search_path) {
    if (auto program = find_program(name, search_path)) (void)run_and_wait(*program, args);
}

} // namespace

SchemeRegistrationInput scheme_registration_input_from_process() {
    SchemeRegistrationInput input;
    input.appimage = env("APPIMAGE");
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) input.executable = exe.string();
    input.xdg_data_home = env("XDG_DATA_HOME");
    input.home = env("HOME");
    input.search_path = env("PATH").value_or("");
    return input;
}

std::optional<std::string> scheme_program_path(const SchemeRegistrationInput& input) {
    // An AppImage runs from a temporary mount, so the executable's path would be useless after
    // exit; the image's own path lasts. A set but empty APPIMAGE gives an empty path, which is
    // later refused, and does not fall back to the executable.
    if (input.appimage) return lossy_utf8(*input.appimage);
    if (input.executable) return lossy_utf8(*input.executable);
    return std::nullopt;
}

bool is_refused_program_path(std::string_view path) {
    if (path.empty()) return true;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        // The path stands inside double quotes on one line of the entry: a quote would end it
        // early, and a line feed would begin a new line.
        if (c == '"' || c == '$' || c == '\\' || c == '`' || c < 0x20 || c == 0x7f) return true;
        // U+0080 to U+009F are encoded as C2 80 to C2 9F.
        if (c == 0xc2 && i + 1 < path.size()) {
            // C2 alone does not decide: C2 85 is a control character and refused, while C2 A0, a
            // no-break space, passes.
            const auto next = static_cast<unsigned char>(path[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

std::string scheme_desktop_entry(std::string_view program_path) {
    // The desktop-entry format gives "%" in Exec its field-code meaning; a literal one is "%%".
    std::string exec;
    for (char c : program_path) {
        // "/opt/100%/vexil" is written as "/opt/100%%/vexil".
        if (c == '%') exec += '%';
        exec += c;
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=The Vexil\n"
           "Exec=\"" +
           exec +
           "\" %u\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "MimeType=x-scheme-handler/thevexil;\n";
}

SchemeRegistration register_url_scheme(const SchemeRegistrationInput& input) {
    const auto program = scheme_program_path(input);
    if (!program) return SchemeRegistration::no_program_path;
    const auto data = data_folder(input);
    if (!data) return SchemeRegistration::no_data_folder;
    // Must come before scheme_desktop_entry, which escapes nothing but "%".
    if (is_refused_program_path(*program)) return SchemeRegistration::refused_program_path;

    const fs::path folder = *data / "applications";
    const fs::path file = folder / std::string(kSchemeEntryName);
    const std::string content = scheme_desktop_entry(*program);
    // An equal file skips the tools as well as the write. A program that has moved gives another
    // Exec line, so the entry is written again.
    if (auto existing = read_whole_file(file); existing && *existing == content)
        return SchemeRegistration::unchanged;

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !write_whole(file, content)) return SchemeRegistration::write_failed;

    // The tools run after the write because both work from the entry on disk: the first makes it
    // the scheme's default handler, the second refreshes the folder's type cache.
    run_tool("xdg-mime", {"default", std::string(kSchemeEntryName), "x-scheme-handler/thevexil"},
             input.search_path);
    run_tool("update-desktop-database", {folder.string()}, input.search_path);
    return SchemeRegistration::written;
}

} // namespace vexil::shell
