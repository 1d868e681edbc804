// A strict, streaming reader of tar archives, as the desk host add-on is packed: ustar and GNU
// headers with their checksums checked, GNU long names (and long link names, read and dropped)
// and pax extended headers applied to the entry that follows them, and pax global headers (as
// `git archive` writes one) applied to every entry after them. Of the pax records only "path"
// matters here; the others are read and dropped. It reads the archive through
// a caller's source in blocks and never holds more than one entry's extended names, so memory
// stays flat whatever the archive's size. Entries come out with their kind and path; judging
// them is the caller's business. Not thread-safe (one reader per thread).
#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vexil::deskhost {

struct TarEntry {
    // The GNU long name, else the pax "path", else the global pax "path", else the header's
    // prefix/name.
    std::string path;
    char type = '0'; // the header's type flag ('\0' is a regular file too)
    std::uint64_t size = 0;
};

class TarReader {
public:
    // Fills up to len bytes; answers how many (0 only at the end of the archive) or an error.
    using Source = std::function<Result<std::size_t>(std::uint8_t* buf, std::size_t len)>;

    explicit TarReader(Source source) : source_(std::move(source)) {}

    // The next entry, skipping what is left of the current one; none at the end of the archive.
    Result<std::optional<TarEntry>> next();

    // Reads the current entry's content; 0 at its end.
    Result<std::size_t> read(std::uint8_t* buf, std::size_t len);

private:
    Status read_exact(std::uint8_t* buf, std::size_t len);
    // Reads and drops n bytes.
    Status skip(std::uint64_t n);
    // The content of an extended-header entry of this size, whole (bounded).
    Result<std::string> read_extension(std::uint64_t size);

    Source source_;
    std::uint64_t remaining_ = 0; // content bytes of the current entry not read yet
    std::uint64_t padding_ = 0;   // bytes after them up to the next 512-byte block
    bool ended_ = false;
    // The "path" of the last pax global header that named one.
    std::optional<std::string> global_path_;
};

} // namespace vexil::deskhost
