/*
 * Finds WebKit web processes descended from this program and kills them. kill_webkit_children
 * checks the probe path first; then read_process_table turns the stat files into records through
 * parse_stat_line, and webkit_children_of picks the targets by ancestry and name. The table is
 * read entry by entry, so processes may start or end meanwhile.
 */
#include "shell/proc_walk.hpp"

#include "base/read_file.hpp"
#include "base/utf8.hpp"

#include <set>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vexil::shell {

namespace fs = std::filesystem;

namespace {

bool read_whole_utf8(const fs::path& path, std::string& out) {
    auto bytes = read_whole_file(path);
    // The lossy conversion changes bytes that are not valid UTF-8, so an unchanged result proves
    // the text valid. On failure out is left as it was.
    if (!bytes || lossy_utf8(*bytes) != *bytes) return false;
    out = std::move(*bytes);
    return true;
}

} // namespace

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is:
        // "4294967295" is accepted, "4294967296" is refused at its last digit.
        if (value > 0xffffffffu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<ProcessRecord> parse_stat_line(std::uint32_t pid, std::string_view stat) {
    // The name may itself contain spaces and brackets, hence the first "(" and the last ")". From
    // "7 (a) b) S 1" come the name "a) b", the state "S" and the parent 1.
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    ProcessRecord record{pid, 0, std::string(stat.substr(open + 1, close - open - 1))};
    std::istringstream rest{std::string(stat.substr(close + 1))};
    std::string state, parent;
    if (!(rest >> state >> parent)) return std::nullopt;
    const auto ppid = parse_u32(parent);
    if (!ppid) return std::nullopt;
    record.ppid = *ppid;
    return record;
}

std::vector<ProcessRecord> read_process_table(const fs::path& proc_root) {
    std::vector<ProcessRecord> table;
    std::error_code ec;
    fs::directory_iterator it(proc_root, ec);
    if (ec) return table;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto pid = parse_u32(it->path().filename().string());
        if (!pid) continue;
        std::string stat;
        if (!read_whole_utf8(it->path() / "stat", stat)) continue;
        if (auto record = parse_stat_line(*pid, stat)) table.push_back(std::move(*record));
    }
    return table;
}

std::vector<std::uint32_t> webkit_children_of(const std::vector<ProcessRecord>& table,
                                              std::uint32_t own) {
    std::set<std::uint32_t> family{own};
    // A child may stand before its parent in the table, so passes repeat until one adds nothing.
    // With own 10 and the records 30 (parent 20) and 20 (parent 10), the first pass adds 20, the
    // second adds 30 and the third ends the loop.
    for (bool grew = true; grew;) {
        grew = false;
        for (const ProcessRecord& r : table)
            if (family.contains(r.ppid) && family.insert(r.pid).second) grew = true;
    }
    std::vector<std::uint32_t> targets;
    // Linux cuts process names to 15 characters, so "WebKitWebProcess" appears without its last
    // "s".
    for (const ProcessRecord& r : table)
        if (r.pid != own && family.contains(r.pid) && r.name == "WebKitWebProces")
            targets.push_back(r.pid);
    return targets;
}

void kill_webkit_children(const ProcWalk& walk) {
    struct stat st {};
    if (::stat(walk.nvidia_probe.c_str(), &st) != 0) return;
    const std::uint32_t own =
        walk.own_pid != 0 ? walk.own_pid : static_cast<std::uint32_t>(::getpid());
    for (std::uint32_t pid : webkit_children_of(read_process_table(walk.proc_root), own)) {
        // A number beyond the signed range would address a process group, or every process.
        if (pid > 0x7fffffffu) continue;
        if (walk.kill)
            walk.kill(pid);
        else
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

} // namespace vexil::shell
