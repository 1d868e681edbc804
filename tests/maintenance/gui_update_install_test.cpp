// The program, run as if from an AppImage, updates itself from a loopback server: the page's
// update_check finds the release, update_install replaces the AppImage file with the signed
// package and the program starts again, from the new file, with the same arguments. Only the
// program the tests build (VEXIL_TEST_PROGRAM) takes its manifest from VEXIL_UPDATER_ENDPOINT;
// the one that is installed (VEXIL_BIN) asks the maker's host whatever the environment says.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/read_file.hpp"
#include "support/loopback_http.hpp"
#include "support/minisign_signer.hpp"
#include "support/probed_program.hpp"
#include "support/temp_dir.hpp"

namespace vexil::maintenance {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackHttpServer;
using testing::MinisignSigner;
using testing::PrivateHome;
using testing::ProbedProgram;
using testing::TempDir;

// The new release: it says what it was started as and with, on the output it shares with the
// program it replaced.
constexpr char kNewRelease[] = "#!/bin/sh\n"
                               "printf 'restarted %s\\n' \"$0\"\n"
                               "for a in \"$@\"; do printf 'argument %s\\n' \"$a\"; done\n";

TEST(ProgramUpdate, InstallReplacesTheAppImageAndStartsItWithTheSameArguments) {
    if (std::string_view(VEXIL_UPDATER_KEY_DIR).empty())
        GTEST_SKIP() << "the program trusts an updater key whose secret this build does not hold";
    TempDir dir;
    const PrivateHome home{dir / "home"};
    home.create();
    const fs::path image = dir / "The Vexil.AppImage";
    std::ofstream(image) << "the old release";
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);

    const MinisignSigner signer{fs::path(VEXIL_UPDATER_KEY_DIR)};
    LoopbackHttpServer server;
    server.set("/release", {200, kNewRelease});
    server.set(
        "/manifest.json",
        {200, dump_json(Json{{"version", "999.0.0"},
                             {"notes", "the new one"},
                             {"url", server.url("/release")},
                             {"signature", signer.sign(kNewRelease, false, "version:999.0.0")}})});

    auto env = home.environment();
    env.push_back("APPIMAGE=" + image.string());
    env.push_back("VEXIL_UPDATER_ENDPOINT=" + server.url("/manifest.json"));
    const std::vector<std::string> args{VEXIL_TEST_PROGRAM, "notes one.pdf", "it's \"$(quoted)\""};
    ProbedProgram program(args, env, dir.path(), VEXIL_PAGE_PROBE);
    program.wait_loaded();

    const Json found = program.eval("return await __VEXIL__.invoke('update_check');");
    EXPECT_EQ(found["available"], Json("999.0.0"));
    EXPECT_EQ(found["notes"], Json("the new one"));
    // The call is never answered: the program ends and starts again.
    program.send("return await __VEXIL__.invoke('update_install');");
    EXPECT_EQ(program.wait_exit(), 0);
    const auto lines = program.lines_to_end();

    std::vector<std::string> expected{"restarted " + image.string()};
    for (std::size_t i = 1; i < args.size(); ++i)
        expected.push_back("argument " + args[i]);
    std::vector<std::string> restart_lines;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(restart_lines),
                 [](const std::string& l) {
                     return l.starts_with("restarted ") || l.starts_with("argument ");
                 });
    EXPECT_EQ(restart_lines, expected);
    const auto installed = read_whole_file(image);
    ASSERT_TRUE(installed);
    EXPECT_EQ(*installed, kNewRelease);
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // Nothing is left beside the AppImage but the program's own folders.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"The Vexil.AppImage", "home"}));
}

// The installed program's check goes to the built-in endpoint, through the proxy the
// environment names (the loopback server, which refuses the tunnel, so nothing leaves the
// machine); the endpoint of the environment is never asked.
TEST(ProgramUpdate, TheInstalledProgramIgnoresTheEndpointOfTheEnvironment) {
    TempDir dir;
    const PrivateHome home{dir / "home"};
    home.create();
    LoopbackHttpServer server;
    server.set("/manifest.json",
               {200, dump_json(Json{{"version", "999.0.0"}, {"url", server.url("/release")}})});
    std::vector<std::string> env;
    for (std::string& e : home.environment()) {
        std::string name = e.substr(0, e.find('='));
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        if (!name.ends_with("_proxy")) env.push_back(std::move(e));
    }
    env.push_back("VEXIL_UPDATER_ENDPOINT=" + server.url("/manifest.json"));
    env.push_back("https_proxy=" + server.url(""));
    ProbedProgram program({VEXIL_BIN}, env, dir.path(), VEXIL_PAGE_PROBE);
    program.wait_loaded();

    const Json check = program.eval("try { return await __VEXIL__.invoke('update_check'); }"
                                    " catch (e) { return 'failed: ' + e; }");
    if (check.is_object() && check.value("unsupported", false))
        GTEST_SKIP() << "this build has no updater key";
    ASSERT_TRUE(check.is_string()) << check;
    EXPECT_TRUE(check.get<std::string>().starts_with("failed: Cannot check for updates: "))
        << check;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("CONNECT ") &&
                requests[0].find(":443 ") != std::string::npos)
        << requests[0];
}

} // namespace
} // namespace vexil::maintenance
