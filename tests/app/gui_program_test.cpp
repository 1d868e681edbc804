// The program itself, started in a window with a home of its own and watched through the page
// probe: links on its command line leave the visible argument list and reach the page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/launch_links.hpp"
#include "support/probed_program.hpp"
#include "support/temp_dir.hpp"

namespace vexil::app {
namespace {

namespace fs = std::filesystem;
using testing::PrivateHome;
using testing::ProbedProgram;
using testing::TempDir;

std::vector<std::string> launch_files(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().filename().string().starts_with(shell::kLaunchFilePrefix))
            names.push_back(entry.path().filename().string());
    return names;
}

// The web engine may report a load finished before the page's module scripts have run, and a
// script sent that early may even meet the document before it: the console is ready once it
// has marked its root element, which it does last.
void wait_page_ready(ProbedProgram& program) {
    program.wait_loaded();
    EXPECT_EQ(program.eval("for (let i = 0; i < 1200 && document.documentElement.dataset.console"
                           " !== 'ready'; ++i) await new Promise((r) => setTimeout(r, 25));"
                           " return document.documentElement.dataset.console ?? null;"),
              Json("ready"));
}

struct LinkCase {
    const char* name;
    bool runtime_folder; // XDG_RUNTIME_DIR names a usable folder
};

class ProgramLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ProgramLinks, LinksOnTheCommandLineReachThePageAndStayHiddenWhenTheyCan) {
    TempDir dir;
    const PrivateHome home{dir.path()};
    home.create();
    std::ofstream(dir / "notes.pdf") << "%PDF-1.7\n";
    const std::string web_link = std::string(shell::web_app_origin()) + "/lesson/7?from=mail";
    const std::string app_link = "thevexil://lesson/42";

    auto env = home.environment();
    if (!GetParam().runtime_folder) {
        // A relative value names no runtime folder.
        std::erase_if(env, [](const std::string& e) { return e.starts_with("XDG_RUNTIME_DIR="); });
        env.push_back("XDG_RUNTIME_DIR=run");
    }

    ProbedProgram program({VEXIL_BIN, "notes.pdf", web_link, app_link}, env, dir.path(),
                          VEXIL_PAGE_PROBE);
    wait_page_ready(program);
    // The program's own page found the bridge.
    EXPECT_EQ(program.eval("return document.querySelector('.status').className;"),
              Json("status ok"));

    const auto visible = program.visible_arguments();
    ASSERT_EQ(visible.size(), GetParam().runtime_folder ? 3u : 4u);
    EXPECT_EQ(visible[1], "notes.pdf");
    if (GetParam().runtime_folder) {
        EXPECT_TRUE(shell::is_launch_token(visible[2])) << visible[2];
        // The relaunched process read its launch file and removed it.
        EXPECT_EQ(launch_files(home.runtime_dir()), std::vector<std::string>{});
    } else {
        EXPECT_EQ(visible[2], web_link);
        EXPECT_EQ(visible[3], app_link);
    }

    EXPECT_EQ(program.eval("return await __VEXIL__.invoke('take_open_links');"),
              Json::array({web_link, app_link}));
    EXPECT_EQ(program.eval("return await __VEXIL__.invoke('take_open_links');"), Json::array());
    EXPECT_EQ(program.eval("return await __VEXIL__.invoke('startup_files');"),
              Json::array({(dir / "notes.pdf").string()}));
}

INSTANTIATE_TEST_SUITE_P(Program, ProgramLinks,
                         ::testing::Values(LinkCase{"HiddenThroughTheLaunchFile", true},
                                           LinkCase{"NoRuntimeFolder", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Waits in the page until window[name] holds something, and gives it.
std::string awaited(const std::string& name) {
    return "for (let i = 0; i < 1200 && window." + name +
           ".length === 0; ++i)"
           " await new Promise((r) => setTimeout(r, 50));"
           " return window." +
           name + ";";
}

TEST(ProgramSecondLaunch, HandsItsFilesAndLinksToTheRunningInstanceAndEnds) {
    TempDir dir;
    const PrivateHome home{dir.path()};
    home.create();
    std::ofstream(dir / "notes.pdf") << "%PDF-1.7\n";
    const auto env = home.environment();

    ProbedProgram first({VEXIL_BIN}, env, dir.path(), VEXIL_PAGE_PROBE);
    wait_page_ready(first);
    first.eval("window.files = []; window.links = [];"
               " __VEXIL__.listen('vexil://open-files', (e) => window.files.push(e.payload));"
               " __VEXIL__.listen('vexil://open-links', (e) => window.links.push(e.payload));");

    // A relative file, one that does not exist, and a link that the second process hides
    // through a launch file before it hands its arguments over.
    ProbedProgram second({VEXIL_BIN, "notes.pdf", "missing.pdf", "thevexil://lesson/9"}, env,
                         dir.path(), VEXIL_PAGE_PROBE);
    EXPECT_EQ(second.wait_exit(), 0);

    EXPECT_EQ(first.eval(awaited("files")),
              Json::array({Json::array({(dir / "notes.pdf").string()})}));
    EXPECT_EQ(first.eval(awaited("links")), Json::array({Json::array({"thevexil://lesson/9"})}));
    EXPECT_EQ(first.eval("return await __VEXIL__.invoke('take_open_links');"),
              Json::array({"thevexil://lesson/9"}));
    // The launch file was read by the running instance and removed.
    EXPECT_EQ(launch_files(home.runtime_dir()), std::vector<std::string>{});
}

TEST(ProgramDownloads, LandUnderAFreeNameInTheDownloadFolder) {
    TempDir dir;
    const PrivateHome home{dir.path()};
    home.create();
    fs::create_directories(dir / "dl");
    std::ofstream(dir / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n";
    std::ofstream(dir / "dl" / "a.txt") << "taken";

    ProbedProgram program({VEXIL_BIN}, home.environment(), dir.path(), VEXIL_PAGE_PROBE);
    wait_page_ready(program);
    program.eval("const a = document.createElement('a');"
                 " a.href = 'data:text/plain;base64,aGk='; a.download = 'a.txt';"
                 " document.body.appendChild(a); a.click();");

    const fs::path saved = dir / "dl" / "a (1).txt";
    std::error_code ec;
    for (int i = 0; i < 600 && fs::file_size(saved, ec) != 2; ++i)
        program.eval("await new Promise((r) => setTimeout(r, 50));");
    EXPECT_EQ(fs::file_size(saved, ec), 2u);
}

} // namespace
} // namespace vexil::app
