// A synthetic front-end folder of the size and shape of a full web-UI build: about 700 files and
// 30 MB, three pages (the start page with an inline script), hundreds of script modules and style
// sheets, fonts and images that are compressed already, WebAssembly modules of a few megabytes
// and the bundler's manifest in a hidden folder. The content comes from a fixed seed, so every
// run writes the same bytes. Not thread-safe (one writer per folder).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vexil::bench {

struct SyntheticFile {
    // Relative to the folder, "/"-separated.
    std::string relative;
    std::size_t size = 0;
};

// Writes the files into folder (which must exist) and lists them in the order written.
// scale_percent shrinks every file group to that share of its files (100: the whole build).
std::vector<SyntheticFile> write_synthetic_web_ui(const std::filesystem::path& folder,
                                                  unsigned scale_percent = 100);

} // namespace vexil::bench
