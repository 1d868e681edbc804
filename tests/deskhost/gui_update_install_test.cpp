// The program itself, run as if from an AppImage, updates itself from a loopback server: the
// page's update_check finds the release, update_install replaces the AppImage file with the
// signed package and the program starts again, from the new file, with the same arguments.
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

namespace vexil::deskhost {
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
    server.set("/manifest.json", {200, dump_json(Json{{"version", "999.0.0"},
                                                      {"notes", "the new one"},
                                                      {"url", server.url("/release")},
                                                      {"signature", signer.sign(kNewRelease)}})});

    auto env = home.environment();
    env.push_back("APPIMAGE=" + image.string());
    env.push_back("VEXIL_UPDATER_ENDPOINT=" + server.url("/manifest.json"));
    const std::vector<std::string> args{VEXIL_BIN, "notes one.pdf", "it's \"$(quoted)\""};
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

} // namespace
} // namespace vexil::deskhost
