/*
 * Tests revealing a path in the desktop's file manager, from the percent-encoded URI to the
 * programs started and their order. The command first asks over D-Bus with `dbus-send`; if that
 * cannot be run or fails, it tries a fixed list of openers on a folder until one exits with 0. The
 * fixture points PATH at a folder of stub scripts that log their arguments, so a test creates the
 * stubs it wants, calls `reveal` and then compares the log. A program that has no stub counts as
 * not installed.
 */
#include "files/reveal.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "file_commands_fixture.hpp"
#include "text_case.hpp"

namespace vexil::files {
namespace {

namespace fs = std::filesystem;
using vexil::testing::error_of;
using vexil::testing::json_of;

class FileUri : public ::testing::TestWithParam<TextCase> {};

TEST_P(FileUri, EncodesEachSegmentByteByByte) {
    EXPECT_EQ(file_uri(GetParam().input), GetParam().expected);
}

// Letters, digits and `-_.~` pass unchanged, and slashes are kept, even doubled or trailing ones.
// Other bytes are encoded singly, so a two-byte Cyrillic letter gives two escapes: "Н" is D0 9D
// and becomes `%D0%9D`. A backslash turns into a slash here, unlike in the fallback path tested
// further down.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileUri,
    ::testing::Values(
        TextCase{"cyrillic_and_blanks", "/home/u/Новая папка/a b.txt",
                 "file:///home/u/%D0%9D%D0%BE%D0%B2%D0%B0%D1%8F%20%D0%BF%D0%B0%D0%BF%D0%BA%D0%B0/"
                 "a%20b.txt"},
        TextCase{"reserved_characters", "/home/u/x#1?.txt", "file:///home/u/x%231%3F.txt"},
        TextCase{"unreserved_pass", "/a-b_c.d~e", "file:///a-b_c.d~e"},
        TextCase{"root", "/", "file:///"},
        TextCase{"trailing_slash_kept", "/home/u/", "file:///home/u/"},
        TextCase{"doubled_slash_kept", "/a//b", "file:///a//b"},
        TextCase{"backslash_is_a_separator", "/tmp/a\\b", "file:///tmp/a/b"},
        TextCase{"relative_gets_a_root", "docs/a.txt", "file:///docs/a.txt"}),
    case_label);

// Stub programs on a PATH of the test's own: each records its name and arguments in a log and
// exits with the status the test chose.
class RevealTest : public FileCommandsTest {
protected:
    void SetUp() override {
        bin_ = root + "/bin";
        log_ = root + "/calls.log";
        fs::create_directories(bin_);
        // `getenv` returns null when the variable is unset, and a string must not be built from
        // null.
        if (const char* path = std::getenv("PATH")) saved_path_ = path;
        // PATH holds nothing but the stub folder, so no real file manager of the machine can be
        // started by a test.
        setenv("PATH", bin_.c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        // Some tests move into the temporary folder; going back to the root keeps the process from
        // staying in a folder that belongs to a finished test.
        ASSERT_EQ(chdir("/"), 0);
    }

    void stub(const std::string& name, int status) {
        const std::string file = bin_ + "/" + name;
        // The script relies on the shell's absolute path and on commands that shells usually build
        // in, because PATH offers nothing else. Brackets around each argument make word boundaries
        // visible, so a path with a blank shows up as one argument.
        std::ofstream(file) << "#!/bin/sh\n{ printf '%s' '" << name
                            << "'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> '"
                            << log_ << "'\nexit " << status << "\n";
        // Without the execute bit the stub could not be started and would look like a missing
        // program.
        fs::permissions(file, fs::perms::owner_all);
    }

    // A log that was never created gives an empty list, which is how a test sees that nothing ran.
    std::vector<std::string> calls() {
        std::ifstream in(log_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    Reply reveal(const std::string& path) {
        return call("reveal_in_file_manager", {{"path", path}});
    }

    std::string bin_, log_, saved_path_;
};

// The log line expected when `dbus-send` runs, with the URI as the sole element of the array
// argument.
std::string dbus_call(const std::string& uri) {
    return "dbus-send [--session] [--print-reply] [--dest=org.freedesktop.FileManager1] "
           "[/org/freedesktop/FileManager1] [org.freedesktop.FileManager1.ShowItems] "
           "[array:string:" +
           uri + "] [string:]";
}

// `xdg-open` is stubbed too and would log a line if started, so the single logged call proves that
// the fallback was not used. The tail of the URI is spelled out rather than computed, which checks
// the encoding independently.
TEST_F(RevealTest, DbusSuccessEndsIt) {
    write(root + "/Новая папка/a b.txt");
    stub("dbus-send", 0);
    stub("xdg-open", 0);
    EXPECT_EQ(outcome(reveal(root + "/Новая папка/a b.txt")), "null");
    EXPECT_EQ(calls(),
              std::vector<std::string>{dbus_call(
                  file_uri(root) +
                  "/%D0%9D%D0%BE%D0%B2%D0%B0%D1%8F%20%D0%BF%D0%B0%D0%BF%D0%BA%D0%B0/a%20b.txt")});
}

// With no `dbus-send` stub the first step fails without a log line, and the opener gets the file's
// parent folder, not the file.
TEST_F(RevealTest, WithoutDbusSendTheFileFolderIsOpened) {
    write(root + "/home/a.txt");
    stub("xdg-open", 0);
    EXPECT_EQ(outcome(reveal(root + "/home/a.txt")), "null");
    EXPECT_EQ(calls(), std::vector<std::string>{"xdg-open [" + root + "/home]"});
}

// A folder is passed on as it is; taking its parent, as for a file, would open the wrong place.
TEST_F(RevealTest, AFolderIsNamedItselfInTheUriAndOnFallback) {
    fs::create_directories(root + "/dir");
    stub("dbus-send", 1);
    stub("xdg-open", 0);
    EXPECT_EQ(outcome(reveal(root + "/dir")), "null");
    EXPECT_EQ(calls(), (std::vector<std::string>{dbus_call(file_uri(root + "/dir")),
                                                 "xdg-open [" + root + "/dir]"}));
}

// `nautilus` would succeed as well, but `gio` comes before it and ends the search. `gio` is the
// one opener here that takes a subcommand before the folder.
TEST_F(RevealTest, OpenersAreTriedInOrderUntilOneSucceeds) {
    write(root + "/d/a.txt");
    stub("dbus-send", 1);
    stub("xdg-open", 3);
    stub("gio", 0);
    stub("nautilus", 0);
    EXPECT_EQ(outcome(reveal(root + "/d/a.txt")), "null");
    EXPECT_EQ(calls(), (std::vector<std::string>{dbus_call(file_uri(root + "/d/a.txt")),
                                                 "xdg-open [" + root + "/d]",
                                                 "gio [open] [" + root + "/d]"}));
}

// The log shows that a non-zero exit moves on to the next program, and the error comes only after
// the last one.
TEST_F(RevealTest, WhenEveryProgramFailsTheFileManagerIsNotFound) {
    write(root + "/d/a.txt");
    for (const char* name : {"dbus-send", "xdg-open", "gio", "nautilus", "dolphin", "thunar"})
        stub(name, 1);
    EXPECT_EQ(error_of(reveal(root + "/d/a.txt")),
              root +
                  "/d/a.txt: не найден файловый менеджер (xdg-open/gio/nautilus/dolphin/thunar)");
    const std::string d = "[" + root + "/d]";
    EXPECT_EQ(calls(), (std::vector<std::string>{dbus_call(file_uri(root + "/d/a.txt")),
                                                 "xdg-open " + d, "gio [open] " + d,
                                                 "nautilus " + d, "dolphin " + d, "thunar " + d}));
}

// Programs that cannot be started lead to the same error as programs that fail.
TEST_F(RevealTest, WithNoProgramAtAllTheFileManagerIsNotFound) {
    write(root + "/a.txt");
    EXPECT_EQ(error_of(reveal(root + "/a.txt")),
              root + "/a.txt: не найден файловый менеджер (xdg-open/gio/nautilus/dolphin/thunar)");
}

TEST_F(RevealTest, AMissingPathStartsNothing) {
    stub("dbus-send", 0);
    EXPECT_EQ(error_of(reveal(root + "/none")), "путь не существует: " + root + "/none");
    // The NUL is added as a counted string, since a C string literal would end at it. The error
    // text must carry the byte too.
    EXPECT_EQ(error_of(reveal(root + "/a" + std::string(1, '\0'))),
              "путь содержит нулевой байт: " + root + "/a" + std::string(1, '\0'));
    EXPECT_TRUE(calls().empty());
}

// The root has no parent to open, so the fallback has to return it unchanged.
TEST(RevealFallbackTarget, TheRootIsItself) {
    EXPECT_EQ(reveal_fallback_target("/"), "/");
}

struct TargetCase {
    const char* label;
    const char* create; // file made under the current folder
    const char* path;   // what the page passes
    const char* opened; // what xdg-open receives
};

void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << c.label;
}

// `WithParamInterface` adds the parameter alone; `TestWithParam` would bring in a second `Test`
// base beside the one from `RevealTest`.
class RevealTargets : public RevealTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(RevealTargets, OpenersReceiveTheFallbackTarget) {
    const TargetCase& c = GetParam();
    write(root + "/cwd/" + c.create);
    // The paths under test are relative, so the process must stand in the folder where the file
    // was made. `TearDown` leaves it again.
    ASSERT_EQ(chdir((root + "/cwd").c_str()), 0);
    // `dbus-send` has no stub on purpose, so the fallback is reached in each case.
    stub("xdg-open", 0);
    EXPECT_EQ(outcome(reveal(c.path)), "null");
    EXPECT_EQ(calls(), std::vector<std::string>{std::string("xdg-open [") + c.opened + "]"});
}

// A bare name has no folder part, so it is passed on itself instead of an empty path. On Linux a
// backslash is an ordinary character in a name, so `a\b` stays one name here. A result starting
// with a dash gets `./` in front: `-d/a.txt` has the parent `-d`, which is opened as `./-d`.
INSTANTIATE_TEST_SUITE_P(
    Cases, RevealTargets,
    ::testing::Values(TargetCase{"bare_name_is_itself", "a.txt", "a.txt", "a.txt"},
                      TargetCase{"relative_parent", "sub/a.txt", "sub/a.txt", "sub"},
                      TargetCase{"backslash_kept_on_fallback", "a\\b", "a\\b", "a\\b"},
                      // Never read as an option by the opener.
                      TargetCase{"dash_name", "-n.txt", "-n.txt", "./-n.txt"},
                      TargetCase{"dash_folder", "-d/a.txt", "-d/a.txt", "./-d"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace vexil::files
