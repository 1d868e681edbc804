#include "shell/primary_lock.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace vexil::shell {
namespace {

using vexil::testing::TempDir;

TEST(PrimaryLock, OnlyOneHolderAtATime) {
    TempDir runtime;
    const MapEnvironment env(EnvVars{{"XDG_RUNTIME_DIR", runtime.str()}});
    auto first = claim_primary_lock("app.test", env);
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::filesystem::exists(runtime / "vexil-app.test.lock"));
    EXPECT_FALSE(claim_primary_lock("app.test", env));
    // Another identifier is another lock.
    EXPECT_TRUE(claim_primary_lock("app.other", env));
    first.reset();
    EXPECT_TRUE(claim_primary_lock("app.test", env));
}

TEST(PrimaryLock, WithoutARuntimeFolderTheTemporaryFolderServesPerUser) {
    TempDir tmp;
    const MapEnvironment env(EnvVars{{"TMPDIR", tmp.str()}});
    auto held = claim_primary_lock("app.test", env);
    ASSERT_TRUE(held);
    EXPECT_TRUE(
        std::filesystem::exists(tmp / ("vexil-app.test-" + std::to_string(geteuid()) + ".lock")));
    EXPECT_FALSE(claim_primary_lock("app.test", env));
}

TEST(PrimaryLock, SymbolicLinkAtThePathIsNotFollowed) {
    TempDir runtime;
    std::filesystem::create_symlink(runtime / "elsewhere", runtime / "vexil-app.test.lock");
    EXPECT_FALSE(claim_primary_lock("app.test",
                                    MapEnvironment(EnvVars{{"XDG_RUNTIME_DIR", runtime.str()}})));
    EXPECT_FALSE(std::filesystem::exists(runtime / "elsewhere"));
}

} // namespace
} // namespace vexil::shell
