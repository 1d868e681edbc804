/*
 * Checks that a widener changes what a shared file scope admits only when the request is meant for
 * file access. The fixture builds three real files, a scope with a single deny entry and a widener
 * over that same scope; the tests then widen through the widener and ask the scope itself.
 */
#include "app/fs_scope_widener.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vexil::app {
namespace {

using Which = files::FrameworkScopes::Which;

// A scope that allows nothing of its own and denies one folder of the test's, and a widener of
// it: what allow_path adds shows in what the scope admits.
class FsScopeWidenerTest : public ::testing::Test {
protected:
    FsScopeWidenerTest() {
        for (const char* f : {"secret", "sub/deep", "denied/x"}) {
            std::filesystem::create_directories((root_ / f).parent_path());
            std::ofstream(root_ / f) << f;
        }
        // The deny entry is added before the scope is built from deny_'s address.
        deny_.deny.push_back(Json{{"path", (root_ / "denied").string() + "/**"}});
        scope_ = std::make_shared<FsScope>(std::vector<const AccessScope*>{&deny_}, ScopeFolders{});
        widen_ = std::make_unique<FsScopeWidener>(scope_);
    }

    bool admits(const char* name) const { return scope_->admit(at(name), FinalLink::keep).ok(); }
    std::string at(const char* name) const { return (root_ / name).string(); }

    testing::TempDir dir_;
    // Members are initialised in declaration order, so root_ must follow dir_; deny_ likewise
    // comes before scope_ and is destroyed after it.
    const std::filesystem::path root_ = std::filesystem::canonical(dir_.path());
    AccessScope deny_;
    std::shared_ptr<FsScope> scope_;
    std::unique_ptr<FsScopeWidener> widen_;
};

TEST_F(FsScopeWidenerTest, TheAssetProtocolIsNotTheFileAccessPluginsBusiness) {
    ASSERT_TRUE(widen_->allow_dir(Which::asset_protocol, root_.string(), true).ok());
    ASSERT_TRUE(widen_->allow_file(Which::asset_protocol, at("secret")).ok());
    EXPECT_FALSE(admits("secret"));
    EXPECT_FALSE(admits("sub/deep"));
}

TEST_F(FsScopeWidenerTest, FileAccessWidensTheScopeButDenyEntriesStillWin) {
    ASSERT_TRUE(widen_->allow_file(Which::file_access, at("sub/deep")).ok());
    EXPECT_TRUE(admits("sub/deep"));
    EXPECT_FALSE(admits("secret"));

    // Not recursive: "secret" lies directly in the root, so it becomes admitted.
    ASSERT_TRUE(widen_->allow_dir(Which::file_access, root_.string(), false).ok());
    EXPECT_TRUE(admits("secret"));
    EXPECT_FALSE(admits("denied/x"));

    // Even a recursive grant that covers "denied" does not override the deny entry.
    ASSERT_TRUE(widen_->allow_dir(Which::file_access, root_.string(), true).ok());
    EXPECT_TRUE(admits("sub/deep"));
    EXPECT_FALSE(admits("denied/x"));
}

} // namespace
} // namespace vexil::app
