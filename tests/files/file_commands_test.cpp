/*
 * Sends the file commands through the IPC harness and compares the exact error text or JSON that
 * comes back. The argument tests show in which order a call is checked, and the allow_path tests
 * put a recording fake in place of the framework's scopes, then call stat to learn whether a path
 * has come into the scope. The folder tests point HOME and XDG_CONFIG_HOME into the test's root,
 * call home_dir or known_dirs, and put the environment back afterwards.
 */
#include "files/file_commands.hpp"

#include <cstdlib>
#include <unistd.h>

#include "file_commands_fixture.hpp"
#include "files/allow_path.hpp"

namespace vexil::files {
namespace {

namespace fs = std::filesystem;
using vexil::testing::CommandHarness;
using vexil::testing::error_of;
using vexil::testing::json_of;

// One bad call and the exact error it must give. The label also becomes part of the test's name,
// so it must be unique and hold only letters, digits and underscores.
struct ArgCase {
    const char* label;
    const char* command;
    const char* args; // JSON text, or null for a raw body
    std::string error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of ArgCase;
// a failure then shows the label instead of a dump of the struct's bytes.
void PrintTo(const ArgCase& c, std::ostream* os) {
    *os << c.label;
}

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ArgumentCases : public FileCommandsTest, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(ArgumentCases, AreRejectedBeforeAnythingRuns) {
    const ArgCase& c = GetParam();
    // The raw call carries an x-path header next to its one-byte body. stat must still complain
    // about the payload, which shows that the header does not stand in for the `path` key here.
    if (c.args)
        EXPECT_EQ(error_of(call(c.command, *parse_json(c.args))), c.error);
    else
        EXPECT_EQ(error_of(h.call_raw(c.command, Bytes{1}, {{"x-path", root + "/in/x"}})), c.error);
}

// Values are not coerced: "yes" and 0 are both refused where a boolean is expected. A null is
// refused for the required `path`, while allow_path takes a null `recursive` as its default, as
// RecursiveNullMeansTheDefault checks.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentCases,
    ::testing::Values(
        ArgCase{"stat_missing_path", "stat", "{}",
                "invalid args `path` for command `stat`: command stat missing required key path"},
        ArgCase{"stat_raw_body", "stat", nullptr,
                "invalid args `path` for command `stat`: command stat expected a value for key "
                "path but the IPC call used a bytes payload"},
        ArgCase{"read_dir_path_not_string", "read_dir", R"({"path":3})",
                "invalid args `path` for command `read_dir`: invalid type: integer `3`, expected "
                "a string"},
        ArgCase{"sibling_files_missing_extensions", "sibling_files", R"({"path":"/a/b"})",
                "invalid args `extensions` for command `sibling_files`: command sibling_files "
                "missing required key extensions"},
        ArgCase{"sibling_files_extension_not_string", "sibling_files",
                R"({"path":"/a/b","extensions":["pdf",1]})",
                "invalid args `extensions` for command `sibling_files`: invalid type: integer "
                "`1`, expected a string"},
        ArgCase{"allow_path_recursive_string", "allow_path", R"({"path":"/a","recursive":"yes"})",
                "invalid args `recursive` for command `allow_path`: invalid type: string "
                "\"yes\", expected a boolean"},
        ArgCase{"allow_path_file_only_number", "allow_path", R"({"path":"/a","fileOnly":0})",
                "invalid args `fileOnly` for command `allow_path`: invalid type: integer `0`, "
                "expected a boolean"},
        ArgCase{"reveal_missing_path", "reveal_in_file_manager", "{}",
                "invalid args `path` for command `reveal_in_file_manager`: command "
                "reveal_in_file_manager missing required key path"},
        ArgCase{"trash_path_null", "trash_path", R"({"path":null})",
                "invalid args `path` for command `trash_path`: invalid type: null, expected a "
                "string"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FileCommandsTest, ExtraKeysAreIgnored) {
    EXPECT_EQ(json_of(call("stat", {{"path", root + "/in"}, {"verbose", true}}))["isDir"], true);
}

// This call is wrong in two ways, with no scope in the state and no `path` in the arguments. The
// state error must win, so the harness is used bare, without the fixture that supplies a scope.
TEST(FileCommandsWithoutScope, StateIsLookedUpBeforeTheArguments) {
    CommandHarness h;
    register_file_commands(h.table());
    // rfind with position 0 can match at index 0 alone, so a result of 0 means "starts with". The
    // rest of the message is left unchecked.
    EXPECT_EQ(error_of(h.call("stat", Json::object()))
                  .rfind("state not managed for field `scope` on command `stat`", 0),
              0u);
    // Commands without a scope still run.
    EXPECT_TRUE(json_of(h.call("known_dirs")).is_object());
}

// Records what allow_path hands the framework and refuses what it is told to.
class FakeFrameworkScopes : public FrameworkScopes {
public:
    Status allow_file(Which which, const std::string& path) override {
        return record(which, "file " + path);
    }
    // "tree" stands for a recursive grant and "dir" for a flat one, so the recorded text shows
    // which flag reached the framework.
    Status allow_dir(Which which, const std::string& path, bool recursive) override {
        return record(which, (recursive ? "tree " : "dir ") + path);
    }
    // Kept in call order and compared as a whole, so an extra, missing or reordered call fails a
    // test.
    std::vector<std::string> calls;
    // Must be the full recorded text with its "asset " or "fs " prefix, which lets a test refuse
    // one scope and accept the other. The empty default matches no call, since each text has a
    // prefix.
    std::string refuse; // a call text that fails

private:
    // Stores the call before deciding on it, so a refused call shows up in `calls` too.
    Status record(Which which, const std::string& what) {
        const std::string text = (which == Which::asset_protocol ? "asset " : "fs ") + what;
        calls.push_back(text);
        if (text == refuse) return error("not allowed by the test");
        return {};
    }
};

class AllowPathTest : public FileCommandsTest {
protected:
    // The default initialiser of `framework` runs before this body, so the fake already exists
    // when the scope receives it.
    AllowPathTest() { scope->set_framework_scopes(framework); }
    // Gives an empty string when stat succeeds. Inside the scope a missing file gives the system's
    // error, and outside it the scope's refusal, so the text tells the two apart.
    std::string stat_error(const std::string& path) {
        return error_of(call("stat", {{"path", path}}));
    }

    std::shared_ptr<FakeFrameworkScopes> framework = std::make_shared<FakeFrameworkScopes>();
};

TEST_F(AllowPathTest, AFolderIsAllowedWithItsWholeSubtree) {
    fs::create_directories(root + "/out/deep/er");
    // Without this check the later success would prove nothing: the folder has to be out of reach
    // before allow_path runs.
    ASSERT_NE(stat_error(root + "/out/deep/er"), "");
    EXPECT_EQ(json_of(call("allow_path", {{"path", root + "/out"}, {"recursive", false}})).dump(),
              R"({"isDir":true,"canonical":")" + root + R"(/out"})");
    // recursive reaches only the framework's scopes.
    EXPECT_EQ(stat_error(root + "/out/deep/er"), "");
    // The flat grant reaches both framework scopes, the asset protocol first, and is passed once
    // because the path is already canonical.
    EXPECT_EQ(framework->calls,
              (std::vector<std::string>{"asset dir " + root + "/out", "fs dir " + root + "/out"}));
}

// A null counts as no value, and the default is recursive, hence "tree" in both calls.
TEST_F(AllowPathTest, RecursiveNullMeansTheDefault) {
    fs::create_directories(root + "/out");
    ASSERT_EQ(error_of(call("allow_path", {{"path", root + "/out"}, {"recursive", nullptr}})), "");
    EXPECT_EQ(framework->calls, (std::vector<std::string>{"asset tree " + root + "/out",
                                                          "fs tree " + root + "/out"}));
}

TEST_F(AllowPathTest, ALinkToAFolderAllowsTheTargetAndPassesBothPaths) {
    fs::create_directory_symlink(root + "/out", root + "/link");
    EXPECT_EQ(json_of(call("allow_path", {{"path", root + "/link"}})).dump(),
              R"({"isDir":true,"canonical":")" + root + R"(/out"})");
    // The path as given goes to both framework scopes first, then the resolved target. A canonical
    // path gives two calls, a link four.
    EXPECT_EQ(framework->calls, (std::vector<std::string>{
                                    "asset tree " + root + "/link", "fs tree " + root + "/link",
                                    "asset tree " + root + "/out", "fs tree " + root + "/out"}));
    EXPECT_EQ(stat_error(root + "/out"), "");
}

TEST_F(AllowPathTest, AFileIsAllowedExactly) {
    write(root + "/out/f.txt", "x");
    write(root + "/out/g.txt", "x");
    EXPECT_EQ(json_of(call("allow_path", {{"path", root + "/out/f.txt"}})).dump(),
              R"({"isDir":false,"canonical":")" + root + R"(/out/f.txt"})");
    EXPECT_EQ(stat_error(root + "/out/f.txt"), "");
    // Allowing one file must not open its folder, so the neighbour g.txt stays refused although it
    // exists.
    EXPECT_NE(stat_error(root + "/out/g.txt"), "");
    EXPECT_EQ(framework->calls, (std::vector<std::string>{"asset file " + root + "/out/f.txt",
                                                          "fs file " + root + "/out/f.txt"}));
}

TEST_F(AllowPathTest, AMissingPathIsAllowedAsAFile) {
    // Nothing exists at this path, so it is treated as a file, and the "." is still cleaned out of
    // the canonical form.
    EXPECT_EQ(json_of(call("allow_path", {{"path", root + "/out/./new.txt"}})).dump(),
              R"({"isDir":false,"canonical":")" + root + R"(/out/new.txt"})");
    // The system's "No such file" in place of the scope's refusal proves that the path is now
    // covered.
    EXPECT_EQ(stat_error(root + "/out/new.txt"),
              root + "/out/new.txt: No such file or directory (os error 2)");
}

TEST_F(AllowPathTest, FileOnlyOnAFolderChangesNothing) {
    EXPECT_EQ(error_of(call("allow_path", {{"path", root + "/out"}, {"fileOnly", true}})),
              "это папка");
    // The folder is refused before the scope or the framework hears of it: stat still fails with
    // the scope's text and no call was recorded.
    EXPECT_EQ(stat_error(root + "/out"), "путь вне разрешённой области: " + root + "/out");
    EXPECT_TRUE(framework->calls.empty());
}

TEST_F(AllowPathTest, AFrameworkRefusalNamesThePathAndKeepsTheScopeEntry) {
    // Refuses the second of the two calls, so the asset grant has already gone through when the
    // error comes.
    framework->refuse = "fs tree " + root + "/out";
    EXPECT_EQ(error_of(call("allow_path", {{"path", root + "/out"}})),
              root + "/out: not allowed by the test");
    EXPECT_EQ(framework->calls, (std::vector<std::string>{"asset tree " + root + "/out",
                                                          "fs tree " + root + "/out"}));
    // The scope's own entry is not rolled back when the framework refuses, so stat now succeeds.
    EXPECT_EQ(stat_error(root + "/out"), "");
}

TEST_F(AllowPathTest, BlankPaths) {
    EXPECT_EQ(error_of(call("allow_path", {{"path", "  "}})), "пустой путь");
    EXPECT_EQ(error_of(call("allow_path", {{"path", "\t\u3000\n"}})), "пустой путь");
    // A "\0" literal would convert to an empty string, so the NUL is built by count. It is not
    // white space, so it gets its own error and not the one for a blank path.
    EXPECT_EQ(error_of(call("allow_path", {{"path", std::string(1, '\0')}})),
              "путь содержит нулевой байт: " + std::string(1, '\0'));
    // Blanks around a path belong to it; it does not begin with "/", so it is relative.
    ASSERT_EQ(chdir(root.c_str()), 0);
    const Json r = json_of(call("allow_path", {{"path", " /a "}}));
    // The current folder belongs to the whole process, so it is restored before the answer is
    // compared. The path " /a " has two components, " " and "a ", and both keep their blanks below
    // root.
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(r.dump(), R"({"isDir":false,"canonical":")" + root + R"(/ /a "})");
}

TEST(UnicodeBlank, RecognisesUnicodeWhiteSpaceOnly) {
    // Empty text counts as blank, since it holds no character that is not white space.
    EXPECT_TRUE(unicode_blank(""));
    EXPECT_TRUE(unicode_blank(" \t\u00A0\u2009\u3000"));
    EXPECT_FALSE(unicode_blank(" a "));
    EXPECT_FALSE(unicode_blank("\u200B")); // zero width space is not white space
    EXPECT_FALSE(unicode_blank("\x85"));   // a stray byte, not U+0085
}

// A home and configuration home of the test's own.
class UserFoldersTest : public FileCommandsTest {
protected:
    // Both old values are saved before either variable is changed. An unset variable is kept as
    // nullopt, which differs from one set to an empty string.
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    }
    // GoogleTest runs this after a failed assertion as well, so later tests in the process get the
    // old environment back.
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(UserFoldersTest, HomeDirComesFromHome) {
    EXPECT_EQ(json_of(call("home_dir")), root + "/home");
}

TEST_F(UserFoldersTest, KnownDirsReadUserDirsWithoutMakingUpFolders) {
    // The commented line leaves desktop null. Of the two documents lines the later wins, with
    // $HOME replaced, giving root/home/My Docs. Blanks around the name, the "=" and the value are
    // accepted, and /srv/dl is taken as it stands.
    write(root + "/config/user-dirs.dirs", "# XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                           "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
                                           "XDG_DOCUMENTS_DIR=\"$HOME/My Docs\"\n"
                                           "  XDG_DOWNLOAD_DIR = \"/srv/dl\" \n");
    EXPECT_EQ(json_of(call("known_dirs")).dump(),
              R"({"home":")" + root + R"(/home","desktop":null,"documents":")" + root +
                  R"(/home/My Docs","downloads":"/srv/dl"})");
}

// With no user-dirs.dirs written, the three folders are null; no usual name such as home/Desktop
// is put in their place.
TEST_F(UserFoldersTest, KnownDirsWithoutUserDirsAnswerOnlyHome) {
    EXPECT_EQ(json_of(call("known_dirs")).dump(),
              R"({"home":")" + root +
                  R"(/home","desktop":null,"documents":null,"downloads":null})");
}

} // namespace
} // namespace vexil::files
