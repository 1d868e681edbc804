/*
 * Checks that a table finds its entries by exact key and decodes each stored stream to the
 * original file bytes. Most tests generate a table from a folder held in memory and compare it
 * with the folder's own files and generated entries. The damage tests edit a generated stream and
 * call refresh() before the lookup, which must then report a miss. The last test walks the real
 * web folder and compares it with the table built into the program.
 */
#include "config/asset_table.hpp"

#include "base/json.hpp"
#include "support/byte_text.hpp"
#include "support/file_content.hpp"
#include "support/front_end_folder.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sstream>

namespace vexil::config {
namespace {

using testing::bytes_of;
using testing::FrontEndFolder;

// Bytes that do not compress.
std::string noise(std::size_t size, unsigned seed) {
    // The standard fixes the output of mt19937 for a given seed, so every run gets the same bytes
    // and a failure can be repeated.
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(random());
    return out;
}

TEST(AssetTableTest, EveryKeyIsFoundAndDecodesToTheFileAsItWas) {
    FrontEndFolder folder;
    for (const auto& [relative, content] : folder.files()) {
        const auto bytes = folder.table().load_asset("/" + relative);
        // Stops at a miss, because the next line dereferences the result.
        ASSERT_TRUE(bytes) << relative;
        EXPECT_EQ(*bytes, bytes_of(content)) << relative;
    }
}

// Streams of many pieces: noise whose stream is longer than the file, and text whose stream is
// a small fraction of it, so that the output outgrows its first buffer several times.
TEST(AssetTableTest, LargeFilesDecodeByteForByteWhateverTheirCompression) {
    const std::string bytes = noise(300'000, 3);
    std::string text;
    // The changing number keeps the lines from being identical while the text stays highly
    // compressible. The loop ends with the first line that reaches 2,000,000 bytes.
    while (text.size() < 2'000'000)
        text += "export const value" + std::to_string(text.size() % 977) + " = [1, 2, 3];\n";
    FrontEndFolder folder({{"noise.bin", bytes}, {"text.js", text}, {"index.html", "<p>"}});
    std::map<std::string, std::size_t> stored; // key to the size of its stored stream
    for (const auto& asset : folder.generated().assets)
        stored[asset.key] = asset.stream.size();
    // These two checks confirm the premise of the test: noise grows when stored, and the text
    // shrinks more than sixteenfold, so 2,000,000 bytes must fit in under 125,000.
    EXPECT_GT(stored.at("/noise.bin"), bytes.size());
    EXPECT_LT(stored.at("/text.js") * 16, text.size());
    EXPECT_EQ(folder.table().load_asset("/noise.bin"), bytes_of(bytes));
    EXPECT_EQ(folder.table().load_asset("/text.js"), bytes_of(text));
}

TEST(AssetTableTest, CaseVariantsPrefixesAndRandomKeysAreMissed) {
    FrontEndFolder folder;
    // The table has no fallbacks of its own: "/" and "index.html" without its slash are misses
    // here, although the server answers "/" with the start page.
    for (const char* key :
         {"/Index.html", "/INDEX.HTML", "index.html", "/index.htm", "/index.html/", "/index.html ",
          "/", "", "/assets", "/assets/", "/.vite", "//index.html"})
        EXPECT_FALSE(folder.table().load_asset(key)) << '"' << key << '"';
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        // A slash followed by 0 to 39 random bytes, which may include zero bytes and invalid
        // UTF-8.
        std::string key = "/";
        const int length = static_cast<int>(rng() % 40);
        for (int c = 0; c < length; ++c)
            key += static_cast<char>(rng() % 256);
        // Skips a random key that happens to name a real file. The key holds at least its slash,
        // so substr(1) stays in range.
        if (folder.files().count(key.substr(1))) continue;
        EXPECT_FALSE(folder.table().load_asset(key));
    }
}

TEST(AssetTableTest, ListsEveryEntryWithItsStoredStream) {
    FrontEndFolder folder;
    const auto listed = folder.table().list_assets();
    const auto& generated = folder.generated().assets;
    // Must hold before the loop, which uses one index for both lists. Entries are expected in
    // generated order.
    ASSERT_EQ(listed.size(), generated.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].key, generated[i].key);
        // Both ranges are given with their ends, so a difference in length also counts as unequal.
        EXPECT_TRUE(std::equal(listed[i].value.begin(), listed[i].value.end(),
                               generated[i].stream.begin(), generated[i].stream.end()));
    }
}

TEST(AssetTableTest, PolicyHashesAreTheScriptHashesThenThePagesOwn) {
    FrontEndFolder folder;
    const auto& generated = folder.generated();
    std::vector<std::string> global(generated.script_hashes);
    auto sources = [](const std::vector<PolicyHash>& hashes) {
        std::vector<std::string> out;
        for (const auto& h : hashes) {
            EXPECT_EQ(h.kind, PolicyHash::Kind::script);
            out.emplace_back(h.source);
        }
        return out;
    };
    // Pages without inline scripts and keys that are not pages get just the shared list.
    EXPECT_EQ(sources(folder.table().policy_hashes_for("/terms.html")), global);
    EXPECT_EQ(sources(folder.table().policy_hashes_for("/privacy.html")), global);
    EXPECT_EQ(sources(folder.table().policy_hashes_for("/assets/index-AbCd1234.js")), global);
    const auto index = sources(folder.table().policy_hashes_for("/index.html"));
    // The start page adds one hash of its own at the end. The size has to be known first, because
    // the comparison below reads as many elements from index as global holds.
    ASSERT_EQ(index.size(), global.size() + 1);
    EXPECT_TRUE(std::equal(global.begin(), global.end(), index.begin()));
}

struct DamageCase {
    std::string name;
    // A plain function pointer, so the lambdas in the case list must not capture anything.
    void (*damage)(Bytes&);
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedStreamTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedStreamTest, CountsAsNotFound) {
    // Noise, so that the stream spans several pieces of input.
    FrontEndFolder folder(testing::Files{{"big.txt", noise(20000, 5)}, {"index.html", "<p>"}});
    // Changes one entry and leaves index.html intact, so the final check shows that the damage
    // does not spread to other keys.
    for (auto& asset : folder.generated().assets)
        if (asset.key == "/big.txt") GetParam().damage(asset.stream);
    folder.refresh();
    EXPECT_FALSE(folder.table().load_asset("/big.txt"));
    EXPECT_TRUE(folder.table().load_asset("/index.html"));
}

// Covers a stream with no data, streams that end too early, and one of the right length with
// invalid content. Cutting a single byte shows that output decoded before the end is not accepted
// as a file.
INSTANTIATE_TEST_SUITE_P(
    Streams, DamagedStreamTest,
    ::testing::Values(DamageCase{"empty", [](Bytes& s) { s.clear(); }},
                      DamageCase{"last_byte_cut", [](Bytes& s) { s.pop_back(); }},
                      DamageCase{"cut_in_half", [](Bytes& s) { s.resize(s.size() / 2); }},
                      DamageCase{"garbage", [](Bytes& s) { std::fill(s.begin(), s.end(), 0xff); }}),
    [](const auto& info) { return info.param.name; });

// The table built into the program holds the front-end folder it was generated from.
TEST(EmbeddedAssetTableTest, HoldsEveryFileOfTheFrontEndFolderByteForByte) {
    const EmbeddedAssetTable table = embedded_asset_table();
    const std::filesystem::path web = VEXIL_TEST_WEB_DIR;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(web)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // generic_string() writes forward slashes, the separator used in the table's keys.
        const std::string key =
            std::string("/").append(entry.path().lexically_relative(web).generic_string());
        const auto bytes = table.load_asset(key);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(*bytes, bytes_of(testing::read_file(entry.path()))) << key;
    }
    // Every file was found above, so equal counts mean the table has no entries beyond the
    // folder's files.
    EXPECT_EQ(table.list_assets().size(), files);
    // One displacement for every five files, rounded up: 10 files give 2 and 11 give 3.
    EXPECT_EQ(table.assets.displacements.size(), (files + 4) / 5);
    EXPECT_EQ(table.pages.entries.size(), 3u);
}

} // namespace
} // namespace vexil::config
