// The program's own start-up, run as a separate process in a temporary home.
#include "shell/primary_lock.hpp"

#include "base/spawn.hpp"
#include "base/unique_fd.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace vexil::app {
namespace {

namespace fs = std::filesystem;
using vexil::testing::TempDir;

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home_ / "run");
        fs::create_directories(home_ / "tmp");
        fs::create_directories(home_ / ".local/share/app.thevexil/boards");
        fs::create_directories(home_ / ".cache/app.thevexil");
        std::ofstream(marker()).close();
    }
    fs::path marker() const { return home_ / ".local/share/app.thevexil.reset-data"; }
    std::vector<std::string> env_vars() const {
        return {"HOME=" + home_.str(), "XDG_RUNTIME_DIR=" + (home_ / "run").string(), "LC_ALL=C",
                "PATH=/usr/bin:/bin", "TMPDIR=" + (home_ / "tmp").string()};
    }
    // Runs the program without a display and gives its exit status; its standard error goes to
    // stderr_file().
    fs::path stderr_file() const { return home_ / "stderr.txt"; }
    int run_program(std::vector<std::string> args = {}) const {
        args.insert(args.begin(), VEXIL_BIN);
        const UniqueFd err(
            ::open(stderr_file().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!err) return -1;
        SpawnSetup setup;
        setup.err = err.get();
        setup.env = env_vars();
        const auto pid = spawn_program(VEXIL_BIN, args, setup);
        if (!pid) return -1;
        int status = 0;
        waitpid(*pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    TempDir home_;
};

TEST_F(Startup, WithoutADisplayTheApplicationCannotBeBuiltAndTheProgramStops) {
    EXPECT_EQ(run_program(), 101);
    std::ifstream err(stderr_file());
    std::string line;
    std::getline(err, line);
    EXPECT_EQ(line.rfind("не удалось собрать приложение Vexil: ", 0), 0u) << line;
}

// The data steps run before the application is built, so a program without a display shows
// them too.
TEST_F(Startup, PrimaryInstanceResetsTheDataFolders) {
    EXPECT_EQ(run_program(), 101);
    EXPECT_FALSE(fs::exists(home_ / ".local/share/app.thevexil"));
    EXPECT_FALSE(fs::exists(home_ / ".cache/app.thevexil"));
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(Startup, SecondLaunchLeavesTheRunningInstancesDataAlone) {
    const shell::MapEnvironment env(shell::EnvVars{{"XDG_RUNTIME_DIR", (home_ / "run").string()}});
    auto running = shell::claim_primary_lock("app.thevexil", env);
    ASSERT_TRUE(running && *running);
    std::ofstream(home_ / "tmp/app.thevexil.reset-data").close();
    EXPECT_EQ(run_program(), 101);
    EXPECT_TRUE(fs::is_directory(home_ / ".local/share/app.thevexil/boards"));
    EXPECT_TRUE(fs::exists(marker()));
    // The stale marker in the temporary folder goes at every start.
    EXPECT_FALSE(fs::exists(home_ / "tmp/app.thevexil.reset-data"));
}

TEST_F(Startup, ALockThatCannotBeTakenIsSaidAndTheResetStillRuns) {
    fs::create_directory(home_ / "run/vexil-app.thevexil.lock");
    EXPECT_EQ(run_program(), 101);
    std::ifstream err(stderr_file());
    std::string line;
    std::getline(err, line);
    EXPECT_EQ(
        line.rfind(
            "primary instance lock: " + (home_ / "run/vexil-app.thevexil.lock").string() + ": ", 0),
        0u)
        << line;
    EXPECT_FALSE(fs::exists(home_ / ".local/share/app.thevexil"));
    EXPECT_FALSE(fs::exists(marker()));
}

// A launch argument may be a file or a link: none of them is an option of the program's own.
TEST_F(Startup, VersionIsNoOptionButAnArgumentLikeAnyOther) {
    EXPECT_EQ(run_program({"--version"}), 101);
    std::ifstream err(stderr_file());
    std::string line;
    std::getline(err, line);
    EXPECT_EQ(line.rfind("не удалось собрать приложение Vexil: ", 0), 0u) << line;
}

} // namespace
} // namespace vexil::app
