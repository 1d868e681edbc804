#include "deskhost/addon/host_addon_tar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vexil::deskhost {
namespace {

// One ustar header block of an entry of this kind and content size, checksum included.
std::string header(const std::string& name, char type, std::size_t size) {
    std::string b(512, '\0');
    std::copy(name.begin(), name.end(), b.begin());
    std::snprintf(&b[100], 8, "%07o", 0644u);
    std::snprintf(&b[124], 12, "%011zo", size);
    std::snprintf(&b[136], 12, "%011o", 0u);
    b[156] = type;
    std::memcpy(&b[257],
                "ustar\0"
                "00",
                8);
    std::fill(b.begin() + 148, b.begin() + 156, ' ');
    unsigned sum = 0;
    for (char c : b)
        sum += static_cast<unsigned char>(c);
    std::snprintf(&b[148], 8, "%06o", sum);
    return b;
}

std::string padded(std::string content) {
    content.resize((content.size() + 511) / 512 * 512, '\0');
    return content;
}

std::string file(const std::string& name, const std::string& content = "x") {
    return header(name, '0', content.size()) + padded(content);
}

// A pax header of this kind ('x' for the next entry, 'g' for every entry after it) with one
// record.
std::string pax(char type, const std::string& key, const std::string& value) {
    const std::string body = key + "=" + value + "\n";
    // The length counts its own digits: try the widths in turn.
    std::string record;
    for (std::size_t digits = 1; record.empty(); ++digits) {
        const std::size_t length = digits + 1 + body.size();
        if (std::to_string(length).size() == digits) record = std::to_string(length) + " " + body;
    }
    return header("pax", type, record.size()) + padded(record);
}

const std::string kEnd(1024, '\0');

struct TarCase {
    const char* name;
    std::string archive;
    std::vector<std::string> paths; // the entries' paths, in order
    std::string error;              // the reader's failure after them; empty: none
};
void PrintTo(const TarCase& c, std::ostream* os) {
    *os << c.name;
}

class PaxHeaders : public ::testing::TestWithParam<TarCase> {};

TEST_P(PaxHeaders, ApplyToTheEntriesTheyCover) {
    const std::string& bytes = GetParam().archive;
    std::size_t at = 0;
    TarReader tar([&](std::uint8_t* buf, std::size_t len) -> Result<std::size_t> {
        const std::size_t n = std::min(len, bytes.size() - at);
        std::copy_n(bytes.data() + at, n, buf);
        at += n;
        return n;
    });
    std::vector<std::string> paths;
    std::string failure;
    for (;;) {
        auto entry = tar.next();
        if (!entry) {
            failure = entry.error();
            break;
        }
        if (!*entry) break;
        EXPECT_EQ((*entry)->type, '0');
        paths.push_back((*entry)->path);
    }
    EXPECT_EQ(paths, GetParam().paths);
    EXPECT_EQ(failure, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PaxHeaders,
    ::testing::Values(
        // As `git archive` writes it: a global header with the commit, then the files.
        TarCase{"GlobalCommentIsNoEntry",
                pax('g', "comment", std::string(40, 'c')) + file("a") + file("b") + kEnd,
                {"a", "b"},
                ""},
        TarCase{"GlobalPathCoversEveryLaterEntry",
                file("a") + pax('g', "path", "p") + file("b") + file("c") + kEnd,
                {"a", "p", "p"},
                ""},
        TarCase{"OwnPathBeforeGlobalPath",
                pax('g', "path", "p") + pax('x', "path", "q") + file("a") + file("b") + kEnd,
                {"q", "p"},
                ""},
        TarCase{"EmptyGlobalValueTakesThePathBack",
                pax('g', "path", "p") + file("a") + pax('g', "path", "") + file("b") + kEnd,
                {"p", "b"},
                ""},
        TarCase{"GlobalHeaderAtTheEnd", file("a") + pax('g', "comment", "c") + kEnd, {"a"}, ""},
        TarCase{"ExtendedHeaderAtTheEnd",
                file("a") + pax('x', "path", "q") + kEnd,
                {"a"},
                "the archive ends after an extended header"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vexil::deskhost
