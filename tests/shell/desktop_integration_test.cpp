/*
 * Tests four separate parts of the desktop integration: registering the thevexil URL scheme,
 * recognising the application's own pages for media permissions, limiting hosting to certain
 * identifiers, and naming downloads. Registration turns a SchemeRegistrationInput into a desktop
 * entry and then runs two tools, which are stubs here that record their calls in a log. The media
 * and hosting checks depend on their arguments alone. The download tests build on the files that
 * earlier take() calls in the same test left in the folder.
 */
#include "shell/desktop_entry.hpp"
#include "shell/downloads.hpp"
#include "shell/hosting_edition.hpp"
#include "shell/media_permissions.hpp"
#include "support/file_content.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vexil::shell {
namespace {

namespace fs = std::filesystem;
using vexil::testing::read_file;
using vexil::testing::TempDir;
using vexil::testing::write_file;

// ---- URL-scheme registration ----

// A home folder and a PATH holding stub tools that append their name and arguments, one a
// line, to a log.
class SchemeRegistrationTest : public ::testing::Test {
protected:
    SchemeRegistrationTest() {
        stub("xdg-mime", 0);
        stub("update-desktop-database", 0);
        input.executable = "/usr/lib/vexil/vexil";
        input.home = (root / "home").string();
        // The first folder does not exist, so the tools are found only if the search goes on to
        // the next entry.
        input.search_path = "/nonexistent:" + (root / "bin").string();
    }

    void stub(const std::string& name, int status) {
        const fs::path p = root / "bin" / name;
        // The shell's printf repeats its format for each argument, so a call of xdg-mime with two
        // arguments logs three lines. The log is written before the exit, so a stub with a failing
        // status still records its run.
        write_file(p, "#!/bin/sh\nprintf '%s\\n' \"" + name + "\" \"$@\" >> '" + log().string() +
                          "'\nexit " + std::to_string(status) + "\n");
        fs::permissions(p, fs::perms::owner_all);
    }
    fs::path log() const { return root / "tools.log"; }
    fs::path entry() const {
        return root / "home/.local/share/applications/thevexil-handler.desktop";
    }
    std::string tool_runs() const { return fs::exists(log()) ? read_file(log()) : ""; }
    std::string expected_runs() const {
        // One argument a line also shows how the arguments were split, and the order of the two
        // tools is part of the comparison.
        return "xdg-mime\ndefault\nthevexil-handler.desktop\nx-scheme-handler/thevexil\n"
               "update-desktop-database\n" +
               entry().parent_path().string() + "\n";
    }

    TempDir root;
    SchemeRegistrationInput input;
};

TEST_F(SchemeRegistrationTest, WritesTheHiddenEntryAndRunsBothTools) {
    EXPECT_EQ(register_url_scheme(input), SchemeRegistration::written);
    EXPECT_EQ(read_file(entry()), "[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=The Vexil\n"
                                  "Exec=\"/usr/lib/vexil/vexil\" %u\n"
                                  "Terminal=false\n"
                                  "NoDisplay=true\n"
                                  "MimeType=x-scheme-handler/thevexil;\n");
    EXPECT_EQ(tool_runs(), expected_runs());
}

TEST_F(SchemeRegistrationTest, AnUnchangedEntryIsNotRewrittenAndNoToolRuns) {
    ASSERT_EQ(register_url_scheme(input), SchemeRegistration::written);
    fs::remove(log());
    ::chmod(entry().c_str(), 0444); // a write would now fail
    EXPECT_EQ(register_url_scheme(input), SchemeRegistration::unchanged);
    EXPECT_EQ(tool_runs(), "");
}

TEST_F(SchemeRegistrationTest, AChangedEntryIsRewritten) {
    write_file(entry(), scheme_desktop_entry("/old/place/vexil"));
    EXPECT_EQ(register_url_scheme(input), SchemeRegistration::written);
    EXPECT_EQ(read_file(entry()), scheme_desktop_entry("/usr/lib/vexil/vexil"));
    EXPECT_EQ(tool_runs(), expected_runs());
}

TEST_F(SchemeRegistrationTest, AFailingOrMissingToolIsIgnored) {
    stub("xdg-mime", 1);
    EXPECT_EQ(register_url_scheme(input), SchemeRegistration::written);
    EXPECT_EQ(tool_runs(), expected_runs()) << "the second tool still runs";

    // With the old entry still in place the next call would return unchanged and never reach the
    // tools.
    fs::remove(entry());
    fs::remove(log());
    input.search_path = (root / "empty").string();
    EXPECT_EQ(register_url_scheme(input), SchemeRegistration::written);
    EXPECT_TRUE(fs::exists(entry()));
}

TEST_F(SchemeRegistrationTest, PercentSignsAreDoubledInExec) {
    input.executable = "/opt/50% off/vexil";
    ASSERT_EQ(register_url_scheme(input), SchemeRegistration::written);
    // A percent sign starts a field code in Exec, so a literal one is written twice: 50% off
    // becomes 50%% off. The %u after the closing quote is a real field code for the URL and stays
    // single.
    EXPECT_NE(read_file(entry()).find("\nExec=\"/opt/50%% off/vexil\" %u\n"), std::string::npos);
}

TEST_F(SchemeRegistrationTest, TheAppImageStandsInExecWhenSet) {
    input.appimage = "/home/u/Apps/Vexil.AppImage";
    ASSERT_EQ(register_url_scheme(input), SchemeRegistration::written);
    EXPECT_NE(read_file(entry()).find("\nExec=\"/home/u/Apps/Vexil.AppImage\" %u\n"),
              std::string::npos);
}

TEST_F(SchemeRegistrationTest, InvalidUtf8InThePathIsReplaced) {
    input.executable = "/opt/v\xff/vexil";
    ASSERT_EQ(register_url_scheme(input), SchemeRegistration::written);
    // The byte ff cannot occur in UTF-8; it becomes U+FFFD, whose three bytes are ef bf bd.
    EXPECT_NE(read_file(entry()).find("Exec=\"/opt/v\xef\xbf\xbd/vexil\" %u"), std::string::npos);
}

struct DataFolderCase {
    const char* label;
    std::optional<std::string> xdg_data_home; // "@" stands for the test's root
    bool has_home;
    const char* folder; // under the root; null: no data folder
};

void PrintTo(const DataFolderCase& c, std::ostream* os) {
    *os << c.label;
}

class SchemeDataFolderTest : public SchemeRegistrationTest,
                             public ::testing::WithParamInterface<DataFolderCase> {};

TEST_P(SchemeDataFolderTest, EntryFolder) {
    const auto& c = GetParam();
    if (c.xdg_data_home) {
        input.xdg_data_home = *c.xdg_data_home;
        // The parameters are built before any fixture exists, so the root is filled in here:
        // @/data becomes the data folder under this test's root. The values rel/data and the empty
        // string pass through as they are.
        if (input.xdg_data_home->starts_with("@")) input.xdg_data_home->replace(0, 1, root.str());
    }
    if (!c.has_home) input.home.reset();
    const auto result = register_url_scheme(input);
    // This row has to return before the check at the end, since building a path from a null
    // pointer is undefined.
    if (c.folder == nullptr) {
        EXPECT_EQ(result, SchemeRegistration::no_data_folder);
        return;
    }
    EXPECT_EQ(result, SchemeRegistration::written);
    EXPECT_TRUE(fs::exists(root / c.folder / "thevexil-handler.desktop"));
}

// XDG_DATA_HOME counts only when it is an absolute path; a relative or empty value is treated as
// unset and the entry goes below HOME. Registration gives up when neither yields a folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, SchemeDataFolderTest,
    ::testing::Values(DataFolderCase{"XdgDataHome", "@/data", true, "data/applications"},
                      DataFolderCase{"XdgWithoutHome", "@/data", false, "data/applications"},
                      DataFolderCase{"RelativeXdg", "rel/data", true,
                                     "home/.local/share/applications"},
                      DataFolderCase{"EmptyXdg", "", true, "home/.local/share/applications"},
                      DataFolderCase{"NoXdg", std::nullopt, true, "home/.local/share/applications"},
                      DataFolderCase{"NothingSet", std::nullopt, false, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

struct RefusedCase {
    const char* label;
    std::string path;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.label;
}

class SchemeRefusedPathTest : public SchemeRegistrationTest,
                              public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SchemeRefusedPathTest, NoEntryIsWritten) {
    // The fixture's executable is still valid here, so these rows also show that a refused
    // AppImage path, even an empty one, does not fall back to it.
    input.appimage = GetParam().path;
    EXPECT_EQ(register_url_scheme(input), SchemeRegistration::refused_program_path);
    EXPECT_FALSE(fs::exists(entry().parent_path()));
    EXPECT_EQ(tool_runs(), "");
}

// The C1 control characters run from U+0080 to U+009F, which in UTF-8 is c2 80 to c2 9f. The last
// row is the upper end of that range; the next character, c2 a0, is allowed in the test below.
INSTANTIATE_TEST_SUITE_P(
    Cases, SchemeRefusedPathTest,
    ::testing::Values(RefusedCase{"EmptyAppImage", ""}, RefusedCase{"DoubleQuote", "/opt/a\"b"},
                      RefusedCase{"Dollar", "/opt/$HOME/v"}, RefusedCase{"Backslash", "/opt/a\\b"},
                      RefusedCase{"Backquote", "/opt/a`b"}, RefusedCase{"NewLine", "/opt/a\nb"},
                      RefusedCase{"Tab", "/opt/a\tb"}, RefusedCase{"Delete", "/opt/a\x7f"},
                      RefusedCase{"C1Control", "/opt/a\xc2\x85"},
                      RefusedCase{"LastC1Control", "/opt/a\xc2\x9f"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SchemeProgramPath, AllowedNeighboursOfRefusedCharacters) {
    for (const char* ok : {"/opt/a b/v", "/opt/\xc2\xa0/v", "/opt/'quoted'/v", "/opt/50%/v"})
        EXPECT_FALSE(is_refused_program_path(ok)) << ok;
}

TEST_F(SchemeRegistrationTest, NoProgramPathOrAnUnwritableFolderStops) {
    input.executable.reset();
    EXPECT_EQ(register_url_scheme(input), SchemeRegistration::no_program_path);

    input.executable = "/usr/bin/vexil";
    // The call above stopped before it made any folder, so this name is still free for a plain
    // file. The file blocks the creation of the folder whatever the user's rights, and no tool may
    // run after the failed write.
    write_file(root / "home/.local/share/applications", "a file where the folder should be");
    EXPECT_EQ(register_url_scheme(input), SchemeRegistration::write_failed);
    EXPECT_EQ(tool_runs(), "");
}

// ---- media permissions ----

struct OriginCase {
    const char* label;
    std::optional<std::string_view> uri;
    bool trusted;
};

void PrintTo(const OriginCase& c, std::ostream* os) {
    *os << c.label;
}

class MediaOriginTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(MediaOriginTest, OnlyTheTwoApplicationOrigins) {
    EXPECT_EQ(is_trusted_media_page(GetParam().uri, "thevexil"), GetParam().trusted);
}

// An origin must be followed by the end of the address or by a slash. A bare prefix test would
// also accept localhostx, localhost.example.com, a port such as :8080 and even ?x. Letter case
// counts too, so THEVEXIL is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, MediaOriginTest,
    ::testing::Values(OriginCase{"CustomScheme", "thevexil://localhost/index.html?doc=1", true},
                      OriginCase{"CustomSchemeBare", "thevexil://localhost", true},
                      OriginCase{"CustomSchemeRoot", "thevexil://localhost/", true},
                      OriginCase{"HttpForm", "http://thevexil.localhost/index.html", true},
                      OriginCase{"HttpFormBare", "http://thevexil.localhost", true},
                      OriginCase{"LongerHost", "thevexil://localhost.example.com/", false},
                      OriginCase{"HostSuffix", "thevexil://localhostx/", false},
                      OriginCase{"HttpLongerHost", "http://thevexil.localhost.evil/", false},
                      OriginCase{"HttpPort", "http://thevexil.localhost:8080/", false},
                      OriginCase{"CustomQuery", "thevexil://localhost?x", false},
                      OriginCase{"DevServer", "http://localhost:1420/", false},
                      OriginCase{"Https", "https://thevexil.localhost/", false},
                      OriginCase{"UpperCase", "THEVEXIL://localhost/", false},
                      OriginCase{"OtherSite", "https://example.com/", false},
                      OriginCase{"Empty", "", false}, OriginCase{"Missing", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- hosting edition ----

TEST(HostingEdition, OnlyTheReleaseAndBetaIdentifiers) {
    EXPECT_TRUE(check_hosting_edition("app.thevexil"));
    EXPECT_TRUE(check_hosting_edition("app.thevexil.beta"));
    // Near misses in case, length and trailing space show that the whole identifier is compared,
    // not a prefix of it.
    for (const char* other : {"", "app.thevexil ", "App.thevexil", "app.thevexil.Beta",
                              "app.thevexil.test", "app.thevexi", "app.thevexil.beta.x"})
        EXPECT_EQ(check_hosting_edition(other).error(),
                  "Desktop hosting is available only in The Vexil")
            << other;
}

// ---- downloads ----

class DownloadNamingTest : public ::testing::Test {
protected:
    // Names a download and creates its file, as the download itself would.
    std::string take(std::string_view suggested, std::string_view url = "https://example.com/f") {
        auto path = download_destination(folder.path(), suggested, url);
        if (!path) return "<refused>";
        EXPECT_EQ(path->parent_path(), folder.path()) << *path;
        // Creating the file is what makes the name taken, so the next take() of the same name has
        // to move on to a number.
        write_file(*path, "x");
        return path->filename().string();
    }
    TempDir folder;
};

TEST_F(DownloadNamingTest, TakenNamesAreNumbered) {
    EXPECT_EQ(take("a.pdf"), "a.pdf");
    EXPECT_EQ(take("a.pdf"), "a (1).pdf");
    EXPECT_EQ(take("a.pdf"), "a (2).pdf");
    EXPECT_EQ(take("README"), "README");
    EXPECT_EQ(take("README"), "README (1)");
    EXPECT_EQ(take("report.final.pdf"), "report.final.pdf");
    // The number goes before the first dot, not the last, so every extension part stays together:
    // report (1).final.pdf. A name without a dot gets it at the end.
    EXPECT_EQ(take("report.final.pdf"), "report (1).final.pdf");
}

TEST_F(DownloadNamingTest, ASymbolicLinkCountsByItsTarget) {
    // The relative target is resolved from the link's own folder. Writing to b.txt goes through
    // the link and creates a-target, so the link no longer dangles at the second call.
    fs::create_symlink("a-target", folder / "b.txt");
    EXPECT_EQ(take("b.txt"), "b.txt") << "a dangling link is free";
    EXPECT_EQ(take("b.txt"), "b (1).txt") << "now its target exists";
}

TEST_F(DownloadNamingTest, DataUrlsAreSavedAsUnknown) {
    const std::string url = "data:image/png;base64,iVBORw0KGgo=";
    // The suggested name here is just the tail of the data URL with an extension added, so it is
    // replaced, while the extension is kept.
    EXPECT_EQ(take("png;base64,iVBORw0KGgo=.png", url), "Unknown.png");
    EXPECT_EQ(take("png;base64,iVBORw0KGgo=.png", url), "Unknown (1).png");
    EXPECT_EQ(take("picture.png", url), "picture.png") << "a real name is kept";
    EXPECT_EQ(take("png;base64,x.png", "https://example.com/data:image/png;base64,x"),
              "png;base64,x.png")
        << "only data: URLs";
}

TEST_F(DownloadNamingTest, OnlyTheLastComponentIsUsed) {
    fs::create_directories(folder / "sub");
    EXPECT_EQ(take("../x"), "x");
    EXPECT_EQ(take("../../etc/passwd"), "passwd");
    EXPECT_EQ(take("/tmp/abs.txt"), "abs.txt");
    EXPECT_EQ(take("sub/../y.txt"), "y.txt");
    // These inputs have no usable last component: it is a dot name, or nothing at all as in sub/
    // with its trailing slash. They are refused, not given a made-up name.
    EXPECT_EQ(take(".."), "<refused>");
    EXPECT_EQ(take("."), "<refused>");
    EXPECT_EQ(take("a/.."), "<refused>");
    EXPECT_EQ(take(""), "<refused>");
    EXPECT_EQ(take("sub/"), "<refused>");
    EXPECT_EQ(take("..."), "...") << "three dots are a name";
}

} // namespace
} // namespace vexil::shell
