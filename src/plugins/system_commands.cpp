/*
 * Answers questions about the operating system and lets a page end or restart the application.
 * Facts fixed at build time are answered on the spot from constants, the locale is read from the
 * environment at each call, and the system version is read from a file in a Work on the pool. The
 * two text functions touch neither environment nor disk: the commands fetch the raw text and pass
 * it in.
 */
#include "plugins/system_commands.hpp"

#include <cstdlib>
#include <limits>

#include "base/read_file.hpp"
#include "framework/ipc_router.hpp"

namespace vexil::plugins {

namespace {

// The processor architecture this program was built for.
constexpr const char* kArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "x86";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv)
    "riscv64";
#else
    "unknown";
#endif

// The handler keeps the pointer and not a copy of the text, so value must outlive the table, as
// string literals do.
void add_fixed(CommandTable& t, const char* command, const char* value) {
    t.add(plugin_command_name("os", command), Runs::here,
          [value](Invocation&) -> Reply { return Json(value); });
}

} // namespace

// The first variable with text decides alone: LC_ALL=C gives no tag even when LANG is de_DE.UTF-8,
// since later ones are not tried.
std::optional<std::string> locale_tag(const char* lc_all, const char* lc_messages,
                                      const char* lang) {
    const char* chosen = nullptr;
    for (const char* v : {lc_all, lc_messages, lang}) {
        if (v != nullptr && *v != '\0') {
            chosen = v;
            break;
        }
    }
    if (chosen == nullptr) return std::nullopt;
    std::string tag(chosen);
    tag = tag.substr(0, tag.find_first_of(".@"));
    // This test follows the cut, so that "C.UTF-8" is recognised as "C".
    if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
    for (char& c : tag)
        if (c == '_') c = '-';
    return tag;
}

std::string os_release_version(std::string_view text) {
    constexpr std::string_view key = "VERSION_ID=";
    std::size_t pos = 0;
    while (pos < text.size()) {
        // A last line without a newline ends at the end of the text; pos then lies past it and the
        // loop stops.
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        // The length test keeps a lone quote character from counting as both the opening and the
        // closing one.
        if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') &&
            line.back() == line.front())
            line = line.substr(1, line.size() - 2);
        if (!line.empty()) return std::string(line);
    }
    return "unknown";
}

void add_os_commands(CommandTable& t) {
    add_fixed(t, "platform", "linux");
    add_fixed(t, "family", "unix");
    add_fixed(t, "os_type", "linux");
    add_fixed(t, "exe_extension", "");
    add_fixed(t, "arch", kArch);
    t.add(plugin_command_name("os", "version"), Runs::pool, [](Invocation&) -> Next {
        return Work([]() -> Reply {
            // A file that cannot be read counts as an empty text, which makes the answer "unknown"
            // and not an error.
            auto text = read_whole_file("/etc/os-release");
            return Json(os_release_version(text ? *text : std::string()));
        });
    });
    t.add(plugin_command_name("os", "locale"), Runs::here, [](Invocation&) -> Reply {
        auto tag =
            locale_tag(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
        return tag ? Json(*tag) : Json(nullptr);
    });
}

void add_process_commands(CommandTable& t) {
    t.add(plugin_command_name("process", "exit"), Runs::here, [](Invocation& inv) -> Reply {
        // The range is checked on the 64-bit value before it is narrowed, so 2147483648 is refused
        // and does not wrap to a negative exit code. A number with a fraction is refused too.
        const auto code = inv.record<int>("code", [](const Json& v) -> Result<int> {
            if (!v.is_number_integer() || v.get<std::int64_t>() < std::numeric_limits<int>::min() ||
                v.get<std::int64_t>() > std::numeric_limits<int>::max())
                return error("expected i32");
            return v.get<int>();
        });
        // The exit request goes through the run events like any other; the answer may never
        // reach a page that is gone by then.
        inv.app().exit(*code);
        return Json(nullptr);
    });
    t.add(plugin_command_name("process", "restart"), Runs::here, [](Invocation& inv) -> Reply {
        inv.app().restart();
        return Json(nullptr);
    });
}

} // namespace vexil::plugins
