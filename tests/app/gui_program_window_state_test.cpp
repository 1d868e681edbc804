// The program itself in a window: the geometry of "main" is saved in the configuration folder
// when the window closes and comes back at the next start.
#include "support/file_content.hpp"
#include "support/probed_program.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace vexil::app {
namespace {

namespace fs = std::filesystem;
using testing::PrivateHome;
using testing::ProbedProgram;
using testing::TempDir;

// Page script that waits until the window has taken the size and position asked for.
std::string placed(int x, int y, int width, int height) {
    const std::string want = Json{
        {"size", {{"width", width}, {"height", height}}},
        {"position",
         {{"x", x}, {"y", y}}}}.dump();
    return "for (let i = 0; i < 600; ++i) {"
           " const now = {size: await __VEXIL__.invoke('plugin:window|inner_size'),"
           "              position: await __VEXIL__.invoke('plugin:window|outer_position')};"
           " if (JSON.stringify(now) === '" +
           want +
           "') return true;"
           " await new Promise((r) => setTimeout(r, 50)); }"
           " return false;";
}

TEST(ProgramWindowState, MainWindowGeometryComesBackAtTheNextStart) {
    TempDir dir;
    const PrivateHome home{dir.path()};
    home.create();
    {
        ProbedProgram program({VEXIL_BIN}, home.environment(), home.home, VEXIL_PAGE_PROBE);
        program.wait_loaded();
        program.eval("await __VEXIL__.invoke('plugin:window|set_size', {value: {Logical: {width: "
                     "900, height: 700}}});"
                     " await __VEXIL__.invoke('plugin:window|set_position', {value: {Logical: {x: "
                     "50, y: 60}}});");
        ASSERT_EQ(program.eval(placed(50, 60, 900, 700)), Json(true));
        // The page closes its own window once this script has answered.
        program.eval("setTimeout(() => __VEXIL__.invoke('plugin:window|close'), 100);");
        EXPECT_EQ(program.wait_exit(), 0);
    }
    std::vector<fs::path> saved;
    for (const auto& entry : fs::recursive_directory_iterator(home.home / "config"))
        if (entry.path().filename() == ".window-state.json") saved.push_back(entry.path());
    ASSERT_EQ(saved.size(), 1u);
    auto state = parse_json(testing::read_file(saved[0]));
    ASSERT_TRUE(state) << testing::read_file(saved[0]);
    EXPECT_EQ((*state)["main"]["width"], 900) << *state;

    ProbedProgram again({VEXIL_BIN}, home.environment(), home.home, VEXIL_PAGE_PROBE);
    again.wait_loaded();
    EXPECT_EQ(again.eval(placed(50, 60, 900, 700)), Json(true));
}

} // namespace
} // namespace vexil::app
