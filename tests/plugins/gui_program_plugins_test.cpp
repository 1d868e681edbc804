// The program itself in a window: the page's calls of the store and file-access plugins pass
// the access list and act within their scopes, and a store outlives the process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/probed_program.hpp"
#include "support/temp_dir.hpp"

namespace vexil::plugins {
namespace {

namespace fs = std::filesystem;
using testing::PrivateHome;
using testing::ProbedProgram;
using testing::TempDir;

// Runs one line of page script in a freshly started program and gives its result.
Json run_once(const PrivateHome& home, const std::string& script) {
    ProbedProgram program({VEXIL_BIN}, home.environment(), home.home, VEXIL_PAGE_PROBE);
    program.wait_loaded();
    return program.eval(script);
}

TEST(ProgramPlugins, AStoreSurvivesARestartOfTheProgram) {
    TempDir dir;
    const PrivateHome home{dir.path()};
    home.create();
    const Json first = run_once(
        home, "const rid = await __VEXIL__.invoke('plugin:store|load', {path: 'e2e.json'});"
              "await __VEXIL__.invoke('plugin:store|set', {rid, key: 'k', value: {n: 1}});"
              "return await __VEXIL__.invoke('plugin:store|get', {rid, key: 'k'});");
    EXPECT_EQ(first, Json::parse(R"([{"n":1},true])"));
    const Json second = run_once(
        home, "const rid = await __VEXIL__.invoke('plugin:store|load', {path: 'e2e.json'});"
              "return await __VEXIL__.invoke('plugin:store|get', {rid, key: 'k'});");
    EXPECT_EQ(second, Json::parse(R"([{"n":1},true])"));
}

TEST(ProgramPlugins, ReadTextFileInsideAndOutsideTheScopeAndWhatAllowPathAdds) {
    TempDir dir;
    const PrivateHome home{dir.path()};
    home.create();
    std::ofstream(dir / "outside.txt") << "outside";
    ProbedProgram program({VEXIL_BIN}, home.environment(), home.home, VEXIL_PAGE_PROBE);
    program.wait_loaded();
    const Json inside =
        program.eval("return await __VEXIL__.invoke('plugin:path|resolve_directory', {directory: "
                     "14, path: 'in.txt'});");
    ASSERT_TRUE(inside.is_string());
    fs::create_directories(fs::path(inside.get<std::string>()).parent_path());
    std::ofstream(inside.get<std::string>()) << "inside";
    EXPECT_EQ(program.eval("return await __VEXIL__.invoke('plugin:fs|read_text_file', {path: " +
                           inside.dump() + "});"),
              Json("inside"));
    // A raw body written and read back through the bridge; the path travels percent-encoded.
    const std::string written =
        (fs::path(inside.get<std::string>()).parent_path() / "raw 100%.bin").string();
    EXPECT_EQ(
        program.eval("await __VEXIL__.invoke('plugin:fs|write_file', new Uint8Array([0, 1, 255]),"
                     " {headers: {'x-path': encodeURIComponent(" +
                     Json(written).dump() +
                     ")}});"
                     "const b = await __VEXIL__.invoke('plugin:fs|read_file', {path: " +
                     Json(written).dump() +
                     "});"
                     "return Array.from(new Uint8Array(b));"),
        Json::array({0, 1, 255}));
    const std::string outside = (dir / "outside.txt").string();
    EXPECT_EQ(program.eval("try { await __VEXIL__.invoke('plugin:fs|read_text_file', {path: " +
                           Json(outside).dump() + "}); return 'read'; } catch (e) { return e; }"),
              Json("forbidden path: " + outside));
    // The user's pick widens the plugin's scope; a web view's data stays out of reach in it.
    const Json allowed = program.eval(
        "return await __VEXIL__.invoke('allow_path', {path: " + Json(dir.str()).dump() + "});");
    EXPECT_EQ(allowed["isDir"], true);
    EXPECT_EQ(program.eval("return await __VEXIL__.invoke('plugin:fs|read_text_file', {path: " +
                           Json(outside).dump() + "});"),
              Json("outside"));
    const std::string cookies =
        (fs::path(inside.get<std::string>()).parent_path() / "cookies").string();
    std::ofstream(cookies) << "cookie";
    EXPECT_EQ(program.eval("try { await __VEXIL__.invoke('plugin:fs|read_text_file', {path: " +
                           Json(cookies).dump() + "}); return 'read'; } catch (e) { return e; }"),
              Json("forbidden path: " + cookies));
    // A command the list does not hold is refused before any plugin sees it.
    EXPECT_EQ(program.eval("try { await __VEXIL__.invoke('plugin:opener|open_path', {path: '/'}); "
                           "return 'opened'; }"
                           " catch (e) { return e; }"),
              Json("Command plugin:opener|open_path not allowed by ACL"));
}

} // namespace
} // namespace vexil::plugins
