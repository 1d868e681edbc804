// Removal of left-over WebKit web content processes on systems with the NVIDIA driver, where
// they can outlive the program's windows. Only the program's own descendants are touched, and
// only those the kernel names "WebKitWebProces". Runs on the caller's thread (the main thread at
// exit, a command's thread when the last window closes itself); reads the process table once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexil::shell {

struct ProcessRecord {
    std::uint32_t pid = 0;
    std::uint32_t ppid = 0;
    std::string name; // between the first "(" and the last ")" of the stat line
};

// A decimal unsigned 32-bit number with an optional leading "+", nothing else.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// The record of one stat line, or none when it has no parent id after the name.
std::optional<ProcessRecord> parse_stat_line(std::uint32_t pid, std::string_view stat);

// Every readable process of the table under proc_root; unreadable entries are skipped.
std::vector<ProcessRecord> read_process_table(const std::filesystem::path& proc_root);

// The processes to kill: descendants of own (children, grandchildren, ...) named
// "WebKitWebProces", never own itself.
std::vector<std::uint32_t> webkit_children_of(const std::vector<ProcessRecord>& table,
                                              std::uint32_t own);

struct ProcWalk {
    std::filesystem::path proc_root = "/proc";
    std::filesystem::path nvidia_probe = "/proc/driver/nvidia/version";
    std::uint32_t own_pid = 0;               // 0: this process
    std::function<void(std::uint32_t)> kill; // empty: SIGKILL, errors ignored
};

// Does nothing unless the NVIDIA probe's status can be read. Never fails.
void kill_webkit_children(const ProcWalk& walk = {});

} // namespace vexil::shell
