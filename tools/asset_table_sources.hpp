// Writes a generated asset table as sources of the program: the compressed streams as one
// binary file, an assembler file that includes it in the read-only data of the program image,
// and a C++ file with the keys, hashes and displacement pairs that defines
// vexil::config::embedded_asset_table(). A file that would come out as it is already is left
// untouched, timestamps included, so that the build compiles nothing again for it. Build time
// only.
#pragma once

#include "tools/asset_table_builder.hpp"

#include <filesystem>

namespace vexil::tools {

// The three files written into folder.
inline constexpr const char* kTableCppName = "asset_table.cpp";
inline constexpr const char* kStreamsAsmName = "asset_streams.S";
inline constexpr const char* kStreamsBinName = "asset_streams.bin";

// Throws std::system_error naming the file that could not be written.
void write_asset_table_sources(const GeneratedAssetTable& table,
                               const std::filesystem::path& folder);

// text as a C++ string literal; every byte outside printable ASCII, and the quote, the
// backslash and "?", is written as a three-digit octal escape, so no escape runs into the
// following characters.
std::string cpp_string_literal(std::string_view text);

} // namespace vexil::tools
