#include "support/file_content.hpp"
#include "support/front_end_folder.hpp"
#include "tools/asset_table_sources.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace vexil::tools {
namespace {

TEST(AssetTableSourcesTest, StringLiteralsEscapeEveryByteThatCouldEndOrBendThem) {
    EXPECT_EQ(cpp_string_literal("/assets/a-b_c.js"), "\"/assets/a-b_c.js\"");
    EXPECT_EQ(cpp_string_literal("a\"b\\c?d"), "\"a\\042b\\134c\\077d\"");
    // An escape never swallows a following digit.
    EXPECT_EQ(cpp_string_literal("\x01"
                                 "7"),
              "\"\\0017\"");
    EXPECT_EQ(cpp_string_literal("\xd1\x8f\n"), "\"\\321\\217\\012\"");
}

TEST(AssetTableSourcesTest, StreamsAreWrittenInMapOrderAndIncludedByAbsolutePath) {
    testing::FrontEndFolder folder;
    testing::TempDir out;
    write_asset_table_sources(folder.generated(), out.path());

    std::string streams;
    for (const auto& asset : folder.generated().assets)
        streams.append(asset.stream.begin(), asset.stream.end());
    EXPECT_EQ(testing::read_file(out / kStreamsBinName), streams);

    const std::string assembler = testing::read_file(out / kStreamsAsmName);
    EXPECT_NE(assembler.find(".incbin \"" + (out / kStreamsBinName).string() + "\""),
              std::string::npos)
        << assembler;
    const std::string table = testing::read_file(out / kTableCppName);
    EXPECT_NE(table.find("vexil_asset_streams[" + std::to_string(streams.size()) + "]"),
              std::string::npos);
    EXPECT_NE(table.find("EmbeddedAssetTable embedded_asset_table()"), std::string::npos);
}

// A file's inode changes when a new file is renamed over it; one left alone keeps it.
ino_t inode_of(const std::filesystem::path& path) {
    struct ::stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// The build compiles again only what the generator replaced: the same table replaces nothing,
// and another stream replaces the streams and the table but not the assembler file, whose text
// names the stream file alone.
TEST(AssetTableSourcesTest, OnlyFilesWhoseBytesChangeAreReplaced) {
    testing::FrontEndFolder folder;
    testing::TempDir out;
    write_asset_table_sources(folder.generated(), out.path());
    std::map<std::string, ino_t> before;
    for (const char* name : {kStreamsBinName, kStreamsAsmName, kTableCppName})
        before[name] = inode_of(out / name);

    write_asset_table_sources(folder.generated(), out.path());
    for (const auto& [name, inode] : before)
        EXPECT_EQ(inode_of(out / name), inode) << name << " was written again unchanged";

    folder.generated().assets.front().stream.push_back(0);
    write_asset_table_sources(folder.generated(), out.path());
    EXPECT_NE(inode_of(out / kStreamsBinName), before[kStreamsBinName]);
    EXPECT_NE(inode_of(out / kTableCppName), before[kTableCppName]);
    EXPECT_EQ(inode_of(out / kStreamsAsmName), before[kStreamsAsmName]);
}

} // namespace
} // namespace vexil::tools
