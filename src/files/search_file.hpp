// Searching one file of a folder search: reading it (regular files of at most 2 MiB, never
// through a symbolic link) and finding its hits line by line. Called only on the search's own
// thread.
#pragma once

#include "base/result.hpp"
#include "files/literal_scan.hpp"
#include "files/search_pattern.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexil::files {

inline constexpr std::size_t kMaxSearchedFileBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kBinaryTestBytes = 4096;

// One hit within a file; "line" counts from 0, "col" and "length" are in characters.
struct FileHit {
    std::uint64_t line;
    std::uint64_t col;
    std::uint64_t length;
    std::string preview;
};

// Reads the file at path into buffer when it is a regular file (not a symbolic link, so that a
// link cannot show a file from outside the searched folder) of at most 2 MiB that did not grow
// past that while being read, and answers its contents (a view into buffer). Nothing when the
// file is to be skipped, for whatever reason. Opening never waits on a FIFO or device.
std::optional<std::string_view> read_search_file(const std::string& path, std::string& buffer);

// Finds the hits of a searcher in file contents, in order.
class FileSearcher {
public:
    explicit FileSearcher(std::shared_ptr<const SearchPattern> pattern);

    // Calls on_hit for each hit of contents, at most allowance times. Contents with a NUL in
    // their first 4096 bytes (binary) or that are not UTF-8 give no hits. Lines end at "\n",
    // with a "\r" before it dropped. The error is the engine's when a limit was reached.
    Status search(std::string_view contents, std::uint64_t allowance,
                  const std::function<void(FileHit&&)>& on_hit);

private:
    // The start of the next line that may hold a hit, at or after the line start from; npos
    // when there is none.
    Result<std::size_t> next_candidate(std::string_view text, std::size_t from);
    // Adds the hits of one line; false once the allowance is used up.
    Result<bool> search_line(std::string_view line, std::uint64_t line_no, std::uint64_t allowance,
                             std::uint64_t& found, const std::function<void(FileHit&&)>& on_hit);

    std::shared_ptr<const SearchPattern> pattern_;
    PatternMatcher matcher_;
    std::optional<LiteralScan> literal_scan_;
    std::string normalized_;
};

} // namespace vexil::files
