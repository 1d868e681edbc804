/*
 * Pins down what a device announces on the local network: which identifiers are accepted, how a
 * name is shortened, and how the DNS names and the TXT record are put together. make_advertisement
 * derives two forms from one name, a short instance name that must fit a DNS label and a longer
 * text for the TXT item "n". Most of the cases sit at a limit, where characters and bytes count
 * differently. The size of the TXT items is judged separately by txt_items_fit.
 */
#include "nearby/advertisement.hpp"

#include "support/repeated_text.hpp"

#include <gtest/gtest.h>

namespace vexil::nearby {
namespace {

using vexil::testing::repeat;

// Letters, digits, "-" and "_" are accepted. A letter outside ASCII is refused, like a blank or a
// dot, and 64 is the last length that passes.
TEST(NearbyIds, OneTo64TokenBytes) {
    EXPECT_TRUE(is_nearby_id("a"));
    EXPECT_TRUE(is_nearby_id("AZaz09-_"));
    EXPECT_TRUE(is_nearby_id(repeat("x", 64)));
    EXPECT_FALSE(is_nearby_id(repeat("x", 65)));
    EXPECT_FALSE(is_nearby_id(""));
    EXPECT_FALSE(is_nearby_id("a b"));
    EXPECT_FALSE(is_nearby_id("a.b"));
    EXPECT_FALSE(is_nearby_id("\xc3\xa9"));
}

// The instance loses dots and outer blanks and is cut to 40 characters, then further if the label
// would overflow. The TXT name keeps both and is cut to 80 characters. Control characters leave
// both.
struct NameCase {
    const char* label;
    std::string name;
    std::string home;
    std::string instance;
    std::string txt_n;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

class AdvertisedNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(AdvertisedNames, InstanceNameAndTxtName) {
    const NameCase& c = GetParam();
    const Advertisement ad = make_advertisement(c.name, c.home, "key");
    EXPECT_EQ(ad.instance_name, c.instance);
    // Stops the test before the index below could reach past the end; the name is the third item.
    ASSERT_EQ(ad.txt.size(), 5u);
    EXPECT_EQ(ad.txt[2].second, c.txt_n);
    EXPECT_LE(ad.instance_name.size(), kLabelMax);
}

// The label holds 63 bytes and " ab12" takes 5, which leaves 58: room for 29 Cyrillic letters of
// two bytes, or for 14 characters of four bytes with two bytes unused. In BlankAfterCutIsTrimmed
// the cut after 40 characters leaves a blank at the end, which goes too.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdvertisedNames,
    ::testing::Values(
        NameCase{"Plain", "Anna's laptop", "ab12", "Anna's laptop ab12", "Anna's laptop"},
        NameCase{"HomeCutToSix", "Desk", "abcdefghij", "Desk abcdef", "Desk"},
        NameCase{"BlanksOnly", "   ", "ab12", "The Vexil ab12", "   "},
        NameCase{"Empty", "", "ab12", "The Vexil ab12", ""},
        NameCase{"DotsLeaveTheInstanceOnly", "a.b.c", "ab12", "abc ab12", "a.b.c"},
        NameCase{"OnlyDots", "...", "ab12", "The Vexil ab12", "..."},
        NameCase{"LineBreakLeavesBoth", "a\nb", "ab12", "ab ab12", "ab"},
        NameCase{"C1ControlsLeaveBoth",
                 "a\xc2\x85\xc2\x9f"
                 "b\x7f",
                 "ab12", "ab ab12", "ab"},
        NameCase{"TrimmedOfUnicodeSpace", "\xc2\xa0 x \xe3\x80\x80", "ab12", "x ab12",
                 "\xc2\xa0 x \xe3\x80\x80"},
        NameCase{"BlankAfterCutIsTrimmed", repeat("a", 39) + " b", "ab12",
                 repeat("a", 39) + " ab12", repeat("a", 39) + " b"},
        NameCase{"HundredLetters", repeat("x", 100), "ab12", repeat("x", 40) + " ab12",
                 repeat("x", 80)},
        // Forty Cyrillic letters are 80 bytes, more than one DNS label holds: the base is cut
        // at a letter so that the name stays publishable.
        NameCase{"LongCyrillicFitsOneLabel", repeat("\xd0\xaf", 40), "ab12",
                 repeat("\xd0\xaf", 29) + " ab12", repeat("\xd0\xaf", 40)},
        NameCase{"FourByteCharactersCutToEighty", repeat("\xf0\x9f\x98\x80", 90), "ab12",
                 repeat("\xf0\x9f\x98\x80", 14) + " ab12", repeat("\xf0\x9f\x98\x80", 80)},
        // Forty characters whose instance name is exactly one full label (56 + 7 bytes) stay
        // whole; one byte more and the last character goes.
        NameCase{"InstanceOfExactly63Bytes", repeat("\xd0\xaf", 16) + repeat("a", 24), "abcdef",
                 repeat("\xd0\xaf", 16) + repeat("a", 24) + " abcdef",
                 repeat("\xd0\xaf", 16) + repeat("a", 24)},
        NameCase{"InstanceOf64BytesLosesItsLastCharacter", repeat("\xd0\xaf", 17) + repeat("a", 23),
                 "abcdef", repeat("\xd0\xaf", 17) + repeat("a", 22) + " abcdef",
                 repeat("\xd0\xaf", 17) + repeat("a", 23)}),
    [](const auto& info) { return std::string(info.param.label); });

// The host name takes twelve characters of home, where the instance name takes six.
TEST(Advertisement, HostNameTakesTwelveCharactersOfHome) {
    EXPECT_EQ(make_host_name("ab12"), "vexil-ab12.local.");
    EXPECT_EQ(make_host_name("abcdefghijklmnop"), "vexil-abcdefghijkl.local.");
}

TEST(Advertisement, TxtRecordInItsOrder) {
    const Advertisement ad = make_advertisement("Anna", "h1", "k1");
    const TxtRecord expected{
        {"app", "thevexil"}, {"v", "1"}, {"n", "Anna"}, {"h", "h1"}, {"k", "k1"}};
    // The record is a sequence, so a change of order fails here as well as a change of content.
    EXPECT_EQ(ad.txt, expected);
    EXPECT_EQ(ad.full_name, "Anna h1._thevexil._tcp.local.");
}

TEST(Advertisement, FullNameEscapesBackslash) {
    EXPECT_EQ(full_service_name("a\\b c"), "a\\\\b c._thevexil._tcp.local.");
    // A dot inside the instance is escaped, or it would read as the border between two labels.
    // Blanks stay as they are.
    EXPECT_EQ(full_service_name("a.b"), "a\\.b._thevexil._tcp.local.");
}

struct TxtItemCase {
    const char* label;
    std::string name;
    std::size_t item_bytes; // of the item "n=...", its "=" included
    bool fits;
};

void PrintTo(const TxtItemCase& c, std::ostream* os) {
    *os << c.label;
}

class TxtItemSizes : public ::testing::TestWithParam<TxtItemCase> {};

TEST_P(TxtItemSizes, FitUpTo255Bytes) {
    const TxtItemCase& c = GetParam();
    // Home and key have the full 64 bytes, which makes items of 66 bytes. They fit, so the name
    // alone decides the outcome.
    const Advertisement ad = make_advertisement(c.name, repeat("h", 64), repeat("k", 64));
    ASSERT_EQ(ad.txt[2].first.size() + 1 + ad.txt[2].second.size(), c.item_bytes);
    EXPECT_EQ(txt_items_fit(ad.txt), c.fits);
}

// One character of four bytes in UTF-8. With "n=" in front, 63 of them make 63 * 4 + 2 = 254
// bytes. The names below stay under 80 characters, so they are not cut before they are measured.
const std::string kFourBytes = "\xf0\x9f\x98\x80";

INSTANTIATE_TEST_SUITE_P(
    Cases, TxtItemSizes,
    ::testing::Values(TxtItemCase{"EightyLetters", repeat("x", 80), 82, true},
                      TxtItemCase{"Of254Bytes", repeat(kFourBytes, 63), 254, true},
                      TxtItemCase{"Of255Bytes", repeat(kFourBytes, 63) + "x", 255, true},
                      TxtItemCase{"Of256Bytes", repeat(kFourBytes, 63) + "xx", 256, false},
                      TxtItemCase{"Of258Bytes", repeat(kFourBytes, 64), 258, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Advertisement, PushCharsLimitedCountsCharactersNotBytes) {
    std::string out = "<";
    // The limit counts what is appended by this call; the "<" already in out does not use it up.
    push_chars_limited(out, "\xd0\xaf\xd0\xaf\xd0\xaf", 2);
    EXPECT_EQ(out, "<\xd0\xaf\xd0\xaf");
    push_chars_limited(out, "ab", 5);
    EXPECT_EQ(out, "<\xd0\xaf\xd0\xaf"
                   "ab");
    // A byte that starts no character counts as one, and a cut never splits a character.
    std::string bad;
    // The stray byte is the first character and the two-byte letter the second, so "c" is left
    // out.
    push_chars_limited(bad,
                       "\xff\xd0\xaf"
                       "c",
                       2);
    EXPECT_EQ(bad, "\xff\xd0\xaf");
    std::string cut;
    // A character that breaks off at the end of the text is taken as it is, without reading on.
    push_chars_limited(cut, "\xd0", 1);
    EXPECT_EQ(cut, "\xd0");
}

} // namespace
} // namespace vexil::nearby
