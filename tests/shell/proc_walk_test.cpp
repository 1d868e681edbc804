/*
 * Checks how the program finds its own web processes and kills them when the NVIDIA driver is
 * present. Each numbered folder's stat line is parsed into a process record, the records form one
 * snapshot, and the descendants of the program with the web process name are picked from it. The
 * fixture builds a fake process tree on disk and replaces the kill call with a recorder, so no
 * real process is touched.
 */
#include "shell/proc_walk.hpp"
#include "support/file_content.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace vexil::shell {
namespace {

namespace fs = std::filesystem;
using vexil::testing::TempDir;

// An empty `ppid` means the line must be refused, and `name` is then not compared.
struct StatCase {
    const char* label;
    const char* stat;
    std::optional<std::uint32_t> ppid;
    const char* name;
};

void PrintTo(const StatCase& c, std::ostream* os) {
    *os << c.label;
}

class StatLineTest : public ::testing::TestWithParam<StatCase> {};

// In `7 (a) S 1 (b) S 42` the name runs from the first opening to the last closing parenthesis,
// giving `a) S 1 (b` and parent 42. Stopping at the first closing one would give the name `a` and
// the wrong parent 1.
TEST_P(StatLineTest, NameEndsAtTheLastParenthesis) {
    const auto& c = GetParam();
    const auto record = parse_stat_line(7, c.stat);
    ASSERT_EQ(record.has_value(), c.ppid.has_value());
    if (record) {
        EXPECT_EQ(record->pid, 7u);
        EXPECT_EQ(record->ppid, *c.ppid);
        EXPECT_EQ(record->name, c.name);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatLineTest,
    ::testing::Values(StatCase{"Plain", "7 (WebKitWebProces) S 42 7 7 0 -1", 42, "WebKitWebProces"},
                      StatCase{"ParenthesisInName", "7 (a) S 1 (b) S 42 7 7 0", 42, "a) S 1 (b"},
                      StatCase{"SpacesInName", "7 (Web Content) R 9 1", 9, "Web Content"},
                      StatCase{"EmptyName", "7 () S 3", 3, ""},
                      StatCase{"PlusParent", "7 (x) S +5 1", 5, "x"},
                      StatCase{"NoParent", "7 (x) S", std::nullopt, ""},
                      StatCase{"BadParent", "7 (x) S -1 2", std::nullopt, ""},
                      StatCase{"ParentTooLarge", "7 (x) S 4294967296 2", std::nullopt, ""},
                      StatCase{"NoParentheses", "7 x S 1 2", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ParseU32, DecimalWithOptionalPlus) {
    EXPECT_EQ(parse_u32("0"), 0u);
    EXPECT_EQ(parse_u32("+12"), 12u);
    EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
    // 4294967296 is one above the largest 32-bit value and must be refused, not wrapped to 0.
    // Refusing `self` keeps that non-numeric process folder out of the table.
    for (const char* bad : {"", "+", "4294967296", "-1", "1a", " 1", "++1", "self"})
        EXPECT_FALSE(parse_u32(bad).has_value()) << bad;
}

// A fake process table: own program 100 with a helper child 101, whose child 102 is a web
// process; 103 is a web process of someone else; 104 a direct web child; 105 a child of 104.
class ProcTreeTest : public ::testing::Test {
protected:
    ProcTreeTest() {
        add("100", "WebKitWebProces", 1); // the program itself, whatever its name
        add("101", "vexil-helper", 100);
        add("102", "WebKitWebProces", 101);
        add("103", "WebKitWebProces", 1);
        // The folder name is read with the same optional plus, so this entry becomes process 104.
        add("+104", "WebKitWebProces", 100);
        add("105", "WebKitNetworkPr", 104);
        add("106", "WebKitWebProcess", 100); // not the kernel's 15-character name
        fs::create_directories(proc.path() / "self");
        fs::create_directories(proc.path() / "107"); // vanished: no stat
        // The byte 0xff cannot occur in valid UTF-8. Although the parent and the rest of the name
        // look right, this process is expected neither in the table nor among the killed.
        write(proc.path() / "108" / "stat", "108 (WebKitWebProces\xff) S 100 1");
        // The folder number does not fit in 32 bits, so the entry is skipped even though its stat
        // line is well formed.
        write(proc.path() / "4294967296" / "stat", "0 (WebKitWebProces) S 100 1");
        walk.proc_root = proc.path();
        walk.nvidia_probe = proc.path() / "driver" / "nvidia" / "version";
        walk.own_pid = 100;
        // Records the process id instead of sending a signal. Ids such as 102 could belong to real
        // processes on the machine running the test.
        walk.kill = [this](std::uint32_t pid) { killed.push_back(pid); };
    }

    static void write(const fs::path& file, const std::string& text) {
        vexil::testing::write_file(file, text);
    }
    void add(const std::string& dir, const std::string& name, std::uint32_t ppid) {
        write(proc.path() / dir / "stat",
              dir + " (" + name + ") S " + std::to_string(ppid) + " 1 1 0 -1 4194560");
    }

    TempDir proc;
    ProcWalk walk;
    std::vector<std::uint32_t> killed;
};

TEST_F(ProcTreeTest, KillsOnlyTheProgramsWebProcessesWhenTheNvidiaDriverIsThere) {
    // Writing the probe file is what switches the killing on; the next test leaves it out and
    // expects no kill.
    write(walk.nvidia_probe, "NVRM version: 535\n");
    kill_webkit_children(walk);
    std::sort(killed.begin(), killed.end());
    // 102 is reached through the helper 101, which is spared for its name, as are 105 and 106. 103
    // has the right name but hangs from process 1, outside the program's tree. The ids are sorted
    // first because a directory listing has no fixed order.
    EXPECT_EQ(killed, (std::vector<std::uint32_t>{102, 104}));
}

TEST_F(ProcTreeTest, TouchesNothingWithoutTheNvidiaDriver) {
    kill_webkit_children(walk);
    EXPECT_TRUE(killed.empty());
}

TEST_F(ProcTreeTest, ReadsEveryValidEntryAndSkipsTheRest) {
    auto table = read_process_table(proc.path());
    std::vector<std::uint32_t> pids;
    for (const auto& r : table)
        pids.push_back(r.pid);
    std::sort(pids.begin(), pids.end());
    // The table is not filtered by name or parent, so 103 and 106 are present here though they are
    // not killed.
    EXPECT_EQ(pids, (std::vector<std::uint32_t>{100, 101, 102, 103, 104, 105, 106}));
}

// Starting from 10, a single pass in list order would find 20 but miss 30, listed before its
// parent, and 40 below it; going over the table again adds both. 20 is then left out for its name,
// 50 is outside the tree, and 10 is the program itself.
TEST(WebkitChildren, FixPointOverTheSnapshotNeverTheProgramItself) {
    // Children listed before their parents are still found.
    const std::vector<ProcessRecord> table{{30, 20, "WebKitWebProces"},
                                           {20, 10, "sh"},
                                           {10, 1, "WebKitWebProces"},
                                           {40, 30, "WebKitWebProces"},
                                           {50, 1, "WebKitWebProces"}};
    auto targets = webkit_children_of(table, 10);
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::uint32_t>{30, 40}));
}

TEST(WebkitChildren, AMissingProcTreeDoesNothing) {
    TempDir probe;
    std::ofstream(probe / "version") << "x";
    std::vector<std::uint32_t> killed;
    // The probe file exists, so the driver check passes and the missing process folder is really
    // reached; it has to count as an empty table rather than raise an error.
    kill_webkit_children({probe / "no-such-proc", probe / "version", 1,
                          [&](std::uint32_t pid) { killed.push_back(pid); }});
    EXPECT_TRUE(killed.empty());
}

} // namespace
} // namespace vexil::shell
