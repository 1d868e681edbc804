/*
 * Answers a command with the choice noted in a text file beside the executable. Only three words
 * are accepted; an unreadable note or another text gives JSON null, not an error.
 */
#include "maintenance/module_choice_command.hpp"

#include "base/process_arguments.hpp"
#include "base/white_space.hpp"
#include "shell/utf8_file.hpp"

#include <sys/stat.h>

namespace vexil::maintenance {

namespace fs = std::filesystem;

namespace {

std::uint64_t written_millis(const fs::path& note) {
    struct stat st {};
    // A time before 1970 gives 0, as the cast would turn it into a huge number.
    if (::stat(note.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
    // 5 s and 250000000 ns give 5250.
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
           static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

} // namespace

Json module_choice_in(const fs::path& folder) {
    const fs::path note = folder / "module-choice.txt";
    const auto text = shell::read_utf8_file(note);
    if (!text) return nullptr;
    std::string choice(trim_white_space(*text));
    // Only ASCII letters are lowered, which is enough for the three words: "Custom" matches
    // "custom".
    for (char& c : choice)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (choice != "full" && choice != "custom" && choice != "minimal") return nullptr;
    return Json{{"choice", choice}, {"written", written_millis(note)}};
}

void register_module_choice_command(CommandTable& table) {
    // The note is read from the disk: on the calling window's lane.
    table.add("module_install_choice", Runs::window_lane, [](Invocation&) -> Next {
        return Work([]() -> Reply {
            const auto exe = executable_path();
            if (!exe || !exe->has_parent_path()) return Json(nullptr);
            return module_choice_in(exe->parent_path());
        });
    });
}

} // namespace vexil::maintenance
