/*
 * Checks the table built from a front-end folder against values worked out apart from the builder:
 * keys from the folder's own file map, hashes from a second SHA-256 helper. The first tests share
 * the fixture folder, whose files() is the input and generated() the resulting table. The later
 * ones lay out a temporary folder by hand to reach failures and symbolic links.
 */
#include "support/file_content.hpp"
#include "support/front_end_folder.hpp"
#include "tools/asset_table_builder.hpp"
#include "tools/perfect_hash_builder.hpp"

#include <algorithm>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <system_error>

namespace vexil::tools {
namespace {

using testing::FrontEndFolder;

TEST(AssetTableBuilderTest, EveryRegularFileIsAnEntryUnderSlashAndItsRelativePath) {
    FrontEndFolder folder;
    std::set<std::string> keys;
    for (const auto& asset : folder.generated().assets)
        keys.insert(asset.key);
    std::set<std::string> expected;
    for (const auto& [relative, content] : folder.files())
        expected.insert("/" + relative);
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(keys.count("/.vite/manifest.json")) << "hidden folders are walked";
}

TEST(AssetTableBuilderTest, BucketCountsFollowTheEntryCounts) {
    FrontEndFolder folder;
    const auto& t = folder.generated();
    // The division rounds up: 5 assets need one bucket, 6 need two, and the three pages below fit
    // in one.
    EXPECT_EQ(t.asset_displacements.size(), (t.assets.size() + 4) / 5);
    EXPECT_EQ(t.pages.size(), 3u);
    EXPECT_EQ(t.page_displacements.size(), 1u);
}

TEST(AssetTableBuilderTest, EveryScriptFileHashEqualsAnIndependentSha256InWalkOrder) {
    FrontEndFolder folder;
    std::vector<std::string> expected;
    // The folder map iterates in byte order of the relative paths, as the walk does.
    for (const auto& [relative, content] : folder.files())
        if (relative.ends_with(".js")) expected.push_back(testing::openssl_sha256_source(content));
    EXPECT_EQ(folder.generated().script_hashes, expected);
    EXPECT_EQ(expected.size(), 4u);
    // 53 is 8 characters for the opening quote and "sha256-", 44 of padded Base64 and 1 for the
    // closing quote.
    for (const auto& source : expected)
        EXPECT_EQ(source.size(), 53u);
}

TEST(AssetTableBuilderTest, PagesCarryTheHashesOfTheirInlineScriptsOnly) {
    FrontEndFolder folder;
    // Pages stand at the slots their keys hash to, so a map by key takes that order out of the
    // comparison.
    std::map<std::string, std::vector<std::string>> pages;
    for (const auto& page : folder.generated().pages)
        pages[page.key] = page.inline_hashes;
    const std::map<std::string, std::vector<std::string>> expected = {
        {"/index.html", {testing::openssl_sha256_source(testing::kStartScript)}},
        {"/privacy.html", {}},
        {"/terms.html", {}},
    };
    EXPECT_EQ(pages, expected);
}

TEST(AssetTableBuilderTest, AMissingFolderIsAnErrorNamingIt) {
    testing::TempDir dir;
    EXPECT_THAT([&] { build_asset_table(dir.path() / "dist"); },
                ::testing::ThrowsMessage<std::system_error>(::testing::HasSubstr("dist")));
}

TEST(AssetTableBuilderTest, AnUnreadableFileIsAnErrorNamingIt) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    testing::TempDir dir;
    // The unnamed stream closes at the end of this statement, so the byte is written before the
    // permissions go.
    std::ofstream(dir / "secret.js") << "x";
    std::filesystem::permissions(dir / "secret.js", std::filesystem::perms::none);
    // The read fails on a worker that keeps only the message text, so the error arrives as a
    // std::runtime_error built anew, not as the std::system_error the reader threw.
    EXPECT_THAT([&] { build_asset_table(dir.path()); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("secret.js")));
}

TEST(AssetTableBuilderTest, SymbolicLinksAreNotRegularFiles) {
    testing::TempDir dir;
    std::ofstream(dir / "index.html") << "<p>";
    std::filesystem::create_symlink(dir / "index.html", dir / "link.html");
    // A walk that followed this link would meet the page again as loop/index.html, and the table
    // would hold more than one asset.
    std::filesystem::create_directory_symlink(dir.path(), dir / "loop");
    const GeneratedAssetTable table = build_asset_table(dir.path());
    ASSERT_EQ(table.assets.size(), 1u);
    EXPECT_EQ(table.assets[0].key, "/index.html");
}

} // namespace
} // namespace vexil::tools
