/*
 * Tests how links given on the command line are recognised, hidden and collected again. Hiding
 * moves the links into a private file in the runtime folder and relaunches the program with a
 * token in their place; collecting turns that token back into the file's links and deletes the
 * file. The token and the file name share the same 32 hex digits, which is how one leads to the
 * other. Both directions need an absolute runtime folder, and the tests supply it through a map in
 * place of the real environment.
 */
#include "shell/launch_links.hpp"
#include "support/file_content.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <sstream>
#include <sys/stat.h>

namespace vexil::shell {
namespace {

namespace fs = std::filesystem;
using vexil::testing::read_file;
using vexil::testing::TempDir;

const std::string kOrigin(web_app_origin());

struct LinkCase {
    const char* label;
    std::string text;
    bool allowed;
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.label;
}

class AllowRule : public ::testing::TestWithParam<LinkCase> {};

TEST_P(AllowRule, DecidesWhatIsALink) {
    EXPECT_EQ(is_allowed_link(GetParam().text), GetParam().allowed);
}

// n must be at least the length of the prefix, as the unsigned subtraction would wrap around
// otherwise. For "thevexil:" and 8192 it appends 8183 letters to the 9 of the prefix.
std::string of_length(std::string prefix, std::size_t n) {
    return prefix + std::string(n - prefix.size(), 'a');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AllowRule,
    ::testing::Values(
        LinkCase{"scheme", "thevexil:lesson/1", true},
        LinkCase{"scheme_upper_case", "THEVEXIL:x", true},
        LinkCase{"scheme_alone", "thevexil:", true},
        LinkCase{"web_app_page", kOrigin + "/lesson/1", true},
        LinkCase{"web_app_origin_upper_case", "HTTPS://" + kOrigin.substr(8) + "/x", true},
        LinkCase{"origin_without_slash", kOrigin, false},
        LinkCase{"origin_as_prefix_of_host", kOrigin + ".evil.example/x", false},
        LinkCase{"other_site", "https://example.org/x", false},
        LinkCase{"launch_token", "thevexil-launch:0123456789abcdef0123456789abcdef", false},
        LinkCase{"exactly_8192_bytes", of_length("thevexil:", 8192), true},
        LinkCase{"8193_bytes", of_length("thevexil:", 8193), false},
        LinkCase{"tab", "thevexil:a\tb", false}, LinkCase{"line_feed", "thevexil:a\nb", false},
        LinkCase{"carriage_return_at_end", "thevexil:a\r", false},
        LinkCase{"delete", "thevexil:a\x7f", false},
        LinkCase{"next_line_u0085", "thevexil:a\u0085", false},
        LinkCase{"u009f", "thevexil:a\u009f", false},
        LinkCase{"u00a0_is_no_control", "thevexil:a\u00a0", true},
        LinkCase{"cyrillic", "thevexil:урок", true}, LinkCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(LaunchToken, IsThePrefixAndThirtyTwoLowerHexDigits) {
    const unsigned char bytes[16] = {0x00, 0x01, 0xab, 0xff, 0x10, 0x20, 0x30, 0x40,
                                     0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0};
    // Each byte gives two digits, with a leading zero where needed: 0x00, 0x01, 0xab, 0xff become
    // "0001abff", and 16 bytes give 32 digits.
    const std::string token = launch_token(bytes);
    EXPECT_EQ(token, "thevexil-launch:0001abff102030405060708090a0b0c0");
    EXPECT_TRUE(is_launch_token(token));
    // Three near misses, each wrong in one way: upper-case digits, 31 digits instead of 32, and a
    // last character that is no hex digit.
    EXPECT_FALSE(is_launch_token("thevexil-launch:0001ABFF102030405060708090a0b0c0"));
    EXPECT_FALSE(is_launch_token("thevexil-launch:0001abff102030405060708090a0b0c"));
    EXPECT_FALSE(is_launch_token("thevexil-launch:0001abff102030405060708090a0b0cg"));
}

class LaunchFile : public ::testing::Test {
protected:
    // The helpers below belong together: token() and file() use the same 32 digits, and env()
    // names the folder that holds the file, so collecting the token finds what write_raw wrote.
    MapEnvironment env() const { return MapEnvironment(EnvVars{{"XDG_RUNTIME_DIR", dir_.str()}}); }
    std::string token() const { return "thevexil-launch:" + std::string(32, 'a'); }
    fs::path file() const { return dir_ / ("vexil-launch-" + std::string(32, 'a')); }
    // Bypasses write_launch_file, so a test can store line ends, foreign links or broken bytes of
    // its choice.
    void write_raw(const std::string& content) const {
        std::ofstream(file(), std::ios::binary) << content;
    }
    TempDir dir_;
};

TEST_F(LaunchFile, IsPrivateExclusiveAndHoldsOneLinkPerLine) {
    // The repeated link is written twice: the writer keeps its list as given, and duplicates are
    // dropped on collecting.
    ASSERT_TRUE(write_launch_file(file(), {"thevexil:a", "thevexil:a", "thevexil:b"}));
    struct stat st {};
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(file()), "thevexil:a\nthevexil:a\nthevexil:b");
    // Anything at the path refuses the creation and is removed.
    auto again = write_launch_file(file(), {"thevexil:c"});
    // The file of the first write is still there, so creating it again fails with error 17 and
    // does not overwrite it. The failed call then removes it, so nothing is left at the path.
    EXPECT_EQ(again.error(), "File exists (os error 17)");
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(LaunchFile, SymbolicLinkAtThePathIsNotFollowed) {
    std::ofstream(dir_ / "victim") << "keep";
    fs::create_symlink(dir_ / "victim", file());
    // Creation refuses the link itself instead of opening its target, so the text of "victim"
    // stays as it was.
    EXPECT_FALSE(write_launch_file(file(), {"thevexil:c"}));
    std::ifstream in(dir_ / "victim");
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
}

TEST_F(LaunchFile, CollectorReadsOnceAndDeletes) {
    // One file covers several rules: both kinds of line end, an empty line, a link to another
    // site, and a repeat on a last line without a line end. Two links remain.
    write_raw("thevexil:one\r\nthevexil:two\r\n\r\nhttps://example.org/no\nthevexil:one");
    const std::vector<std::string> args = {"./file.pdf", token(), "thevexil:three", "thevexil:two"};
    // The file's links stand where the token stood, ahead of "thevexil:three". The later
    // "thevexil:two" is dropped because the file already gave it, and "./file.pdf" is no link.
    EXPECT_EQ(collect_launch_links(args, env()),
              (std::vector<std::string>{"thevexil:one", "thevexil:two", "thevexil:three"}));
    EXPECT_FALSE(fs::exists(file()));
    // The first call deleted the file, so the same token gives nothing the second time.
    EXPECT_EQ(collect_launch_links({token()}, env()), std::vector<std::string>{});
}

TEST_F(LaunchFile, CrLfAndLfGiveTheSameLinks) {
    write_raw("thevexil:a\r\nthevexil:b\r\n");
    const auto crlf = collect_launch_links({token()}, env());
    write_raw("thevexil:a\nthevexil:b\n");
    EXPECT_EQ(collect_launch_links({token()}, env()), crlf);
    EXPECT_EQ(crlf, (std::vector<std::string>{"thevexil:a", "thevexil:b"}));
}

TEST_F(LaunchFile, LastLineWithABareCarriageReturnIsRefused) {
    // A carriage return is taken off only as part of a CR LF pair. Here it stays in the line, and
    // the rule against control characters then refuses "thevexil:b\r".
    write_raw("thevexil:a\nthevexil:b\r");
    EXPECT_EQ(collect_launch_links({token()}, env()), std::vector<std::string>{"thevexil:a"});
}

TEST_F(LaunchFile, MissingOrIllFormedFileYieldsNothing) {
    EXPECT_EQ(collect_launch_links({token()}, env()), std::vector<std::string>{});
    // The byte 0xff cannot occur in UTF-8, so the whole file is refused, including its good first
    // line. It is deleted all the same.
    write_raw("thevexil:a\n\xff");
    EXPECT_EQ(collect_launch_links({token()}, env()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(LaunchFile, WithoutARuntimeFolderATokenYieldsNothingAndTheFileStays) {
    write_raw("thevexil:a");
    // A relative name is refused even where it names the runtime folder itself: the test runs
    // from that folder's parent.
    const fs::path before = fs::current_path();
    // The working folder belongs to the whole process, so it is put back below before other tests
    // run.
    fs::current_path(dir_.path().parent_path());
    const std::string relative = dir_.path().filename().string();
    for (const std::string& value : {std::string(), std::string("relative/dir"), relative}) {
        MapEnvironment env(EnvVars{{"XDG_RUNTIME_DIR", value}});
        // The plain link still comes through: a token that cannot be resolved is skipped and does
        // not stop the collection.
        EXPECT_EQ(collect_launch_links({token(), "thevexil:plain"}, env),
                  std::vector<std::string>{"thevexil:plain"})
            << value;
    }
    fs::current_path(before);
    EXPECT_TRUE(fs::exists(file()));
}

// The relaunch is replaced by a stand-in that records its argument list and fails.
class Hiding : public ::testing::Test {
protected:
    std::string hide(const std::vector<std::string>& argv, const MapEnvironment& env,
                     int exec_error = 2) {
        // Gives the text written to the error stream. The callback returns an error number as a
        // failed relaunch would; the default 2 is "No such file or directory".
        std::ostringstream err;
        hide_launch_links(argv, env, err, [&](const std::vector<std::string>& args) {
            relaunched_ = args;
            // The file has to be read in here, because it is removed again once the relaunch has
            // failed. The loop keeps the last entry, which is enough as the folder holds a single
            // file.
            for (const auto& entry : fs::directory_iterator(dir_.path())) {
                file_content_ = read_file(entry.path());
                file_name_ = entry.path().filename().string();
            }
            return exec_error;
        });
        return err.str();
    }
    TempDir dir_;
    std::vector<std::string> relaunched_;
    std::string file_content_;
    std::string file_name_;
};

TEST_F(Hiding, MovesTheLinksIntoTheFileAndRelaunchesWithTheToken) {
    const std::string page = kOrigin + "/lesson/7";
    const std::string err = hide({"vexil", "notes.pdf", page, "thevexil:open/3"},
                                 MapEnvironment(EnvVars{{"XDG_RUNTIME_DIR", dir_.str()}}));
    // Four arguments become three: the two links are replaced by one token at the end, and the
    // others keep their order.
    ASSERT_EQ(relaunched_.size(), 3u);
    EXPECT_EQ(relaunched_[0], "vexil");
    EXPECT_EQ(relaunched_[1], "notes.pdf");
    EXPECT_TRUE(is_launch_token(relaunched_[2]));
    // "thevexil-launch:" has 16 characters, so substr(16) leaves the hex digits that also end the
    // file name.
    EXPECT_EQ(file_name_, "vexil-launch-" + relaunched_[2].substr(16));
    EXPECT_EQ(file_content_, page + "\nthevexil:open/3");
    // The stand-in failed: the failure is reported and the file removed.
    EXPECT_EQ(err, "could not hide the lesson link from the process list: No such file or "
                   "directory (os error 2)\n");
    EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(Hiding, NothingHappensWithoutLinksOrWithoutARuntimeFolder) {
    EXPECT_EQ(
        hide({"vexil", "notes.pdf"}, MapEnvironment(EnvVars{{"XDG_RUNTIME_DIR", dir_.str()}})), "");
    EXPECT_EQ(hide({"vexil", "thevexil:x"}, MapEnvironment(EnvVars{{"XDG_RUNTIME_DIR", "rel"}})),
              "");
    // The first entry is the program's name and is not searched for links, even if it looks like
    // one.
    EXPECT_EQ(hide({"thevexil:argv0-is-not-an-argument"},
                   MapEnvironment(EnvVars{{"XDG_RUNTIME_DIR", dir_.str()}})),
              "");
    // Empty shows that the relaunch was not attempted in any of the three calls, as the callback
    // would have stored its arguments here.
    EXPECT_TRUE(relaunched_.empty());
    EXPECT_TRUE(fs::is_empty(dir_.path()));
}

} // namespace
} // namespace vexil::shell
