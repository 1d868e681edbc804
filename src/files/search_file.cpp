#include "files/search_file.hpp"

#include "base/file_ops.hpp"
#include "base/utf8.hpp"
#include "files/search_text.hpp"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexil::files {

namespace {

// Closes a descriptor when the scope ends.
struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

// The contents with every "\r\n" turned into "\n", in out; the lines of the result are those of
// the contents.
std::string_view drop_carriage_returns(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t cr = text.find("\r\n"); cr != std::string_view::npos;
         cr = text.find("\r\n", at)) {
        out.append(text.substr(at, cr - at));
        at = cr + 1;
    }
    out.append(text.substr(at));
    return out;
}

} // namespace

std::optional<std::string_view> read_search_file(const std::string& path, std::string& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    FdCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > kMaxSearchedFileBytes)
        return std::nullopt;
    // One byte more than the largest size tells a file that grew since its status was taken.
    const std::size_t capacity = kMaxSearchedFileBytes + 1;
    // The buffer keeps its size from file to file; filling it anew each time would cost more
    // than reading most files.
    if (buffer.size() < capacity) buffer.resize(capacity);
    const ssize_t got = read_full(fd, buffer.data(), capacity);
    if (got < 0 || static_cast<std::size_t>(got) > kMaxSearchedFileBytes) return std::nullopt;
    return std::string_view(buffer.data(), static_cast<std::size_t>(got));
}

FileSearcher::FileSearcher(std::shared_ptr<const SearchPattern> pattern)
    : pattern_(pattern), matcher_(std::move(pattern)) {
    if (pattern_->scan() == CandidateScan::literal) literal_scan_.emplace(pattern_->literals());
}

Result<std::size_t> FileSearcher::next_candidate(std::string_view text, std::size_t from) {
    std::size_t at = from;
    switch (pattern_->scan()) {
    case CandidateScan::literal:
        at = literal_scan_->find(from);
        if (at == std::string_view::npos) return at;
        break;
    case CandidateScan::pattern: {
        auto m = matcher_.find(text, from, true);
        if (!m) return fail(m);
        if (!*m) return std::string_view::npos;
        at = (*m)->start;
        break;
    }
    case CandidateScan::every_line: return from;
    }
    const void* nl = ::memrchr(text.data() + from, '\n', at - from);
    return nl == nullptr ? from
                         : static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1;
}

Status FileSearcher::search(std::string_view contents, std::uint64_t allowance,
                            const std::function<void(FileHit&&)>& on_hit) {
    if (std::memchr(contents.data(), 0, std::min(contents.size(), kBinaryTestBytes)) != nullptr)
        return {};
    std::string_view text = contents;
    if (std::memchr(text.data(), '\r', text.size()) != nullptr)
        text = drop_carriage_returns(contents, normalized_);
    if (literal_scan_) literal_scan_->start(text);

    bool validated = false;
    std::uint64_t found = 0;
    std::uint64_t line_no = 0;
    std::size_t counted_to = 0; // line_no is the number of "\n" before counted_to
    std::size_t from = 0;
    while (from < text.size() && found < allowance) {
        auto candidate = next_candidate(text, from);
        if (!candidate) return fail(candidate);
        const std::size_t start = *candidate;
        if (start == std::string_view::npos) break;
        // Contents that are not UTF-8 are not searched; testing them only once a line may hit
        // spares most files the test.
        if (!validated && !is_valid_utf8(text)) return {};
        validated = true;
        line_no += static_cast<std::uint64_t>(
            std::count(text.begin() + static_cast<std::ptrdiff_t>(counted_to),
                       text.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
        counted_to = start;
        const void* nl = std::memchr(text.data() + start, '\n', text.size() - start);
        const std::size_t end =
            nl == nullptr ? text.size()
                          : static_cast<std::size_t>(static_cast<const char*>(nl) - text.data());
        auto more = search_line(text.substr(start, end - start), line_no, allowance, found, on_hit);
        if (!more) return fail(more);
        if (!*more) break;
        from = end + 1;
    }
    return {};
}

Result<bool> FileSearcher::search_line(std::string_view line, std::uint64_t line_no,
                                       std::uint64_t allowance, std::uint64_t& found,
                                       const std::function<void(FileHit&&)>& on_hit) {
    std::size_t pos = 0;
    while (pos <= line.size()) {
        auto m = matcher_.find(line, pos);
        if (!m) return fail(m);
        if (!*m) break;
        const auto [s, e] = **m;
        if (s == e) {
            // An empty match is never a hit; go on one character further.
            if (e >= line.size()) break;
            pos = e + char_length_at(line, e);
            continue;
        }
        ++found;
        on_hit(FileHit{line_no, count_chars(line.substr(0, s)), count_chars(line.substr(s, e - s)),
                       hit_preview(line, s, e)});
        if (found >= allowance) return false;
        pos = e;
    }
    return true;
}

} // namespace vexil::files
