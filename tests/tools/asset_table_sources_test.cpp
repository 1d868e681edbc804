#include "support/file_content.hpp"
#include "support/front_end_folder.hpp"
#include "tools/asset_table_sources.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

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
    ASSERT_TRUE(write_asset_table_sources(folder.generated(), out.path()));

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

} // namespace
} // namespace vexil::tools
