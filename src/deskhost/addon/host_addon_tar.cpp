/*
 * Reads a tar archive strictly forward, block by block, from the caller's source.
 * `TarReader::next` drops what is left of the current entry, checks the next header, absorbs
 * extension headers until a real entry follows, and settles that entry's path. `read` then hands
 * out the content and lowers `remaining_`, which the following `next` uses, with `padding_`, to
 * find the next header. After an error the position within the archive is undefined, so reading
 * should stop.
 */
#include "deskhost/addon/host_addon_tar.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace vexil::deskhost {

namespace {

constexpr std::size_t kBlock = 512;
// Long names and pax records larger than this are no desk host archive's.
constexpr std::uint64_t kMaxExtension = 1 << 20;

using Block = std::array<std::uint8_t, kBlock>;

// A text that fills its field has no closing NUL, so the length is bounded by the field.
std::string_view field(const Block& b, std::size_t at, std::size_t len) {
    const char* p = reinterpret_cast<const char*>(b.data()) + at;
    return std::string_view(p, strnlen(p, len));
}

// An octal number field: optional leading blanks, digits, then NULs or blanks to its end.
Result<std::uint64_t> octal(const Block& b, std::size_t at, std::size_t len, const char* what) {
    std::string_view text(reinterpret_cast<const char*>(b.data()) + at, len);
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '7'; ++i, ++digits) {
        // Below 2^60, eight times the value plus a digit still fits in 64 bits; from there on the
        // number is refused.
        if (value >> 60)
            return error(std::string("the ") + what + " field of an entry is too large");
        value = value * 8 + static_cast<std::uint64_t>(text[i] - '0');
    }
    // This also refuses GNU's binary form of large numbers, whose first byte is no octal digit.
    for (; i < text.size(); ++i)
        if (text[i] != '\0' && text[i] != ' ')
            return error(std::string("the ") + what + " field of an entry is not octal");
    if (digits == 0) return error(std::string("the ") + what + " field of an entry is empty");
    return value;
}

bool all_zero(const Block& b) {
    return std::all_of(b.begin(), b.end(), [](std::uint8_t c) { return c == 0; });
}

Status check_sum(const Block& b) {
    auto stored = octal(b, 148, 8, "checksum");
    if (!stored) return fail(stored);
    std::uint64_t sum = 0;
    // The checksum is defined with its own eight bytes, 148 to 155, taken as blanks, since its
    // value is not known while it is being summed.
    for (std::size_t i = 0; i < kBlock; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : b[i];
    if (sum != *stored) return error("an entry header has a wrong checksum");
    return {};
}

// The value of the last "path" record of a pax extended header; none when it has none.
Result<std::optional<std::string>> pax_path(std::string_view records) {
    std::optional<std::string> path;
    while (!records.empty()) {
        const std::size_t blank = records.find(' ');
        if (blank == std::string_view::npos || blank == 0)
            return error("a pax record is malformed");
        std::size_t length = 0;
        for (char c : records.substr(0, blank)) {
            // Stopping once the length exceeds the input also keeps the multiplication below from
            // overflowing on a long run of digits.
            if (c < '0' || c > '9' || length > records.size())
                return error("a pax record is malformed");
            length = length * 10 + static_cast<std::size_t>(c - '0');
        }
        // The first test guarantees that `length - blank - 2` below cannot wrap around, and that
        // `length - 1` is a valid index.
        if (length <= blank + 1 || length > records.size() || records[length - 1] != '\n')
            return error("a pax record is malformed");
        const std::string_view record = records.substr(blank + 1, length - blank - 2);
        const std::size_t equals = record.find('=');
        if (equals == std::string_view::npos) return error("a pax record is malformed");
        // "path=" gives an empty string, which is different from no record at all; `next` relies
        // on that for global headers.
        if (record.substr(0, equals) == "path") path = std::string(record.substr(equals + 1));
        records.remove_prefix(length);
    }
    return path;
}

} // namespace

// The source may deliver less than asked for, so it is called until the buffer is full. An end
// before that is an error.
Status TarReader::read_exact(std::uint8_t* buf, std::size_t len) {
    while (len > 0) {
        auto n = source_(buf, len);
        if (!n) return fail(n);
        if (*n == 0) return error("the archive ends inside an entry");
        buf += *n;
        len -= *n;
    }
    return {};
}

// Reads and discards, because the source offers no way to seek.
Status TarReader::skip(std::uint64_t n) {
    std::uint8_t buf[8192];
    while (n > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof buf));
        if (Status s = read_exact(buf, step); !s) return s;
        n -= step;
    }
    return {};
}

Result<std::string> TarReader::read_extension(std::uint64_t size) {
    // Checked before the string is allocated, so a header cannot demand a huge buffer.
    if (size > kMaxExtension) return error("an extended header is too large");
    std::string text(static_cast<std::size_t>(size), '\0');
    if (Status s = read_exact(reinterpret_cast<std::uint8_t*>(text.data()), text.size()); !s)
        return fail(s);
    // Content is padded to whole blocks: 700 bytes leave 188 in the last block, so 324 are
    // skipped. The outer remainder makes it 0, not 512, when the size is a multiple of 512.
    if (Status s = skip((kBlock - size % kBlock) % kBlock); !s) return fail(s);
    return text;
}

Result<std::optional<TarEntry>> TarReader::next() {
    if (ended_) return std::optional<TarEntry>();
    // The caller may leave an entry unread or half read; this moves on to the next header either
    // way.
    if (Status s = skip(remaining_ + padding_); !s) return fail(s);
    remaining_ = padding_ = 0;
    // Declared outside the loop so that they survive from an extension header to the entry it
    // describes, and are gone for the entry after that.
    std::optional<std::string> long_name;
    std::optional<std::string> pax_name;
    for (;;) {
        // The first read is made separately from `read_exact`, because getting nothing at this
        // place is a regular end, while a header cut off in the middle is an error.
        Block b{};
        // The end of the input right at a header's place ends the archive, as does a zero block.
        auto first = source_(b.data(), kBlock);
        if (!first) return fail(first);
        if (*first == 0 && !long_name && !pax_name) {
            ended_ = true;
            return std::optional<TarEntry>();
        }
        if (*first == 0) return error("the archive ends after an extended header");
        if (Status s = read_exact(b.data() + *first, kBlock - *first); !s) return fail(s);
        // One zero block is enough to end the archive; `ended_` makes later calls answer none
        // without touching the source.
        if (all_zero(b)) {
            if (long_name || pax_name) return error("the archive ends after an extended header");
            ended_ = true;
            return std::optional<TarEntry>();
        }
        if (Status s = check_sum(b); !s) return fail(s);
        const std::string_view magic(reinterpret_cast<const char*>(b.data()) + 257, 8);
        // The literal is split because "\0" followed directly by "00" would be read as the single
        // octal escape "\000". The explicit length 8 keeps the embedded NUL in the view.
        const bool ustar = magic == std::string_view("ustar\0"
                                                     "00",
                                                     8);
        const bool gnu = magic == std::string_view("ustar  \0", 8);
        if (!ustar && !gnu) return error("an entry header is neither ustar nor GNU");
        auto size = octal(b, 124, 12, "size");
        if (!size) return fail(size);
        const char type = static_cast<char>(b[156]);

        // All four kinds carry content that must be consumed, even the long link name of 'K',
        // which is then dropped; otherwise its bytes would be taken for the next header.
        if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
            auto text = read_extension(*size);
            if (!text) return fail(text);
            // Taken up to the first NUL, as GNU tar ends the stored name with one.
            if (type == 'L') long_name = std::string(text->c_str());
            if (type == 'x' || type == 'g') {
                auto path = pax_path(*text);
                if (!path) return fail(path);
                if (type == 'x' && *path) pax_name = std::move(*path);
                // A global record holds until another global header names the key again; an
                // empty value takes it back.
                if (type == 'g' && *path)
                    global_path_ = (*path)->empty() ? std::nullopt : std::move(*path);
            }
            continue;
        }

        TarEntry entry;
        entry.type = type;
        entry.size = *size;
        if (long_name)
            entry.path = std::move(*long_name);
        else if (pax_name)
            entry.path = std::move(*pax_name);
        else if (global_path_)
            entry.path = *global_path_;
        else {
            const std::string_view name = field(b, 0, 100);
            // Only ustar keeps a path prefix here; GNU headers use these bytes for other things.
            // The prefix "web" and the name "index.html" give "web/index.html".
            const std::string_view prefix = ustar ? field(b, 345, 155) : std::string_view();
            entry.path =
                prefix.empty() ? std::string(name) : std::string(prefix) + "/" + std::string(name);
        }
        // Sets up `read` and the skip at the start of the next call; both counts were 0 until
        // here.
        remaining_ = entry.size;
        padding_ = (kBlock - remaining_ % kBlock) % kBlock;
        return std::optional<TarEntry>(std::move(entry));
    }
}

Result<std::size_t> TarReader::read(std::uint8_t* buf, std::size_t len) {
    // Capped at the entry's remaining content, so a read never runs into the padding or the next
    // header. At the entry's end this gives 0 without asking the source.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len, remaining_));
    if (want == 0) return std::size_t{0};
    auto n = source_(buf, want);
    if (!n) return n;
    // Content is still owed here, so an end of input means a truncated archive and not the end of
    // the entry.
    if (*n == 0) return error("the archive ends inside an entry");
    remaining_ -= *n;
    return n;
}

} // namespace vexil::deskhost
