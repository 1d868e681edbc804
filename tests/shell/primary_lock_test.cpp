/*
 * Checks the lock that lets one instance per application identifier be the primary one, and the
 * data reset that depends on it. A claim has three outcomes: an error, an empty optional when
 * another holder has the lock, or the lock object, which holds it until destroyed.
 * `prepare_data_folders` makes that claim at startup and then decides whether a requested data
 * reset may run. The tests use temporary folders named through a made-up environment, so the real
 * user folders are not involved.
 */
#include "base/sys_error.hpp"
#include "shell/primary_lock.hpp"
#include "support/temp_dir.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace vexil::shell {
namespace {

using vexil::testing::TempDir;

// Whether the claim found another instance holding the lock.
bool held_elsewhere(const Result<std::optional<PrimaryLock>>& claim) {
    // The first test asks whether the claim succeeded at all; it has to come first, because only
    // then can the optional inside be read.
    return claim && !*claim;
}
bool taken(const Result<std::optional<PrimaryLock>>& claim) {
    return claim && *claim;
}

TEST(PrimaryLock, OnlyOneHolderAtATime) {
    TempDir runtime;
    const MapEnvironment env(EnvVars{{"XDG_RUNTIME_DIR", runtime.str()}});
    {
        // The inner block sets the lock's lifetime: `first` is destroyed at its end, and the claim
        // after the block succeeds for that reason.
        auto first = claim_primary_lock("app.test", env);
        ASSERT_TRUE(taken(first));
        EXPECT_TRUE(std::filesystem::exists(runtime / "vexil-app.test.lock"));
        // Both claims come from one process, so the lock has to conflict within a process too.
        // POSIX `fcntl` record locks, which belong to the process, would let this second claim
        // through.
        EXPECT_TRUE(held_elsewhere(claim_primary_lock("app.test", env)));
        // Another identifier is another lock.
        EXPECT_TRUE(taken(claim_primary_lock("app.other", env)));
    }
    EXPECT_TRUE(taken(claim_primary_lock("app.test", env)));
}

TEST(PrimaryLock, WithoutARuntimeFolderTheTemporaryFolderServesPerUser) {
    TempDir tmp;
    const MapEnvironment env(EnvVars{{"TMPDIR", tmp.str()}});
    auto held = claim_primary_lock("app.test", env);
    ASSERT_TRUE(taken(held));
    // The temporary folder may be shared between users, so the file name carries the effective
    // user id; the name used in the runtime folder has none.
    EXPECT_TRUE(
        std::filesystem::exists(tmp / ("vexil-app.test-" + std::to_string(geteuid()) + ".lock")));
    EXPECT_TRUE(held_elsewhere(claim_primary_lock("app.test", env)));
}

TEST(PrimaryLock, ALockFileThatCannotBeOpenedIsAnErrorNotAnotherInstance) {
    TempDir runtime;
    const MapEnvironment env(EnvVars{{"XDG_RUNTIME_DIR", runtime.str()}});
    const auto path = runtime / "vexil-app.test.lock";
    // A symbolic link at the path is not followed.
    std::filesystem::create_symlink(runtime / "elsewhere", path);
    auto claim = claim_primary_lock("app.test", env);
    ASSERT_FALSE(claim);
    // `ELOOP` is what opening a symbolic link gives when following it is refused. The check after
    // it makes sure that no file was created at the link's target.
    EXPECT_EQ(claim.error(), path.string() + ": " + sys_error_text(ELOOP));
    EXPECT_FALSE(std::filesystem::exists(runtime / "elsewhere"));
    std::filesystem::remove(path);
    // A directory at the path makes the open fail for another reason, `EISDIR`, and that too must
    // come back as an error rather than as an empty optional.
    std::filesystem::create_directory(path);
    EXPECT_EQ(claim_primary_lock("app.test", env).error(),
              path.string() + ": " + sys_error_text(EISDIR));
}

struct DataStepCase {
    // One state of the lock before startup with its expected outcome: `resets` says whether the
    // data folder and its marker should be gone, and `said` is the start of the expected message,
    // empty when nothing should be printed.
    const char* name;
    enum { free, held, unusable } lock;
    bool resets;
    const char* said;
};

class DataStep : public ::testing::TestWithParam<DataStepCase> {};

TEST_P(DataStep, ResetsUnlessAnotherInstanceHoldsTheLockAndAlwaysDropsTheStaleMarker) {
    TempDir home;
    const MapEnvironment env(EnvVars{{"XDG_RUNTIME_DIR", (home / "run").string()},
                                     {"XDG_DATA_HOME", (home / "data").string()},
                                     {"TMPDIR", (home / "tmp").string()}});
    for (const char* folder : {"run", "data/app.test", "tmp"})
        std::filesystem::create_directories(home / folder);
    // Two markers ask for a reset: this one beside the data folder is honoured when the reset may
    // run, while the one in the temporary folder is the stale one and goes in all three cases.
    std::ofstream(home / "data" / "app.test.reset-data").close();
    std::ofstream(home / "tmp" / "app.test.reset-data").close();
    // In the held case this object keeps the lock until the test ends, so `prepare_data_folders`
    // meets a living holder.
    const auto running = GetParam().lock == DataStepCase::held ? claim_primary_lock("app.test", env)
                                                               : std::optional<PrimaryLock>();
    if (GetParam().lock == DataStepCase::unusable)
        std::filesystem::create_directory(home / "run" / "vexil-app.test.lock");

    std::ostringstream err;
    const auto lock = prepare_data_folders("app.test", env, geteuid(), err);
    // An unusable lock gives no lock object, yet the data is still reset; a lock held by a running
    // instance is what prevents it, since that instance may be using the folder.
    EXPECT_EQ(lock.has_value(), GetParam().lock == DataStepCase::free);
    EXPECT_EQ(std::filesystem::exists(home / "data" / "app.test"), !GetParam().resets);
    EXPECT_EQ(std::filesystem::exists(home / "data" / "app.test.reset-data"), !GetParam().resets);
    EXPECT_FALSE(std::filesystem::exists(home / "tmp" / "app.test.reset-data"));
    const std::string said = GetParam().said;
    // For the unusable case the whole output is one line: the prefix, the lock path, a colon and
    // the system's text for `EISDIR`.
    EXPECT_EQ(err.str(), said.empty() ? ""
                                      : said + (home / "run" / "vexil-app.test.lock").string() +
                                            ": " + sys_error_text(EISDIR) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Lock, DataStep,
                         ::testing::Values(DataStepCase{"Taken", DataStepCase::free, true, ""},
                                           DataStepCase{"HeldByARunningInstance",
                                                        DataStepCase::held, false, ""},
                                           DataStepCase{"CannotBeTaken", DataStepCase::unusable,
                                                        true, "primary instance lock: "}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vexil::shell
