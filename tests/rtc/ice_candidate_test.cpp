/*
 * Tests the two steps by which a page's ICE candidate is read. First read_candidate_init takes the
 * JSON form, an object or an array, and then parse_ice_candidate splits the candidate text into
 * fields; candidate_value strips the attribute prefix from such text. Each reader has a test of
 * accepted input and a parameterised suite of refusals. The refusals compare whole error texts, so
 * rewording a message in the readers means changing the tables here.
 */
#include "rtc/ice_candidate.hpp"

#include <gtest/gtest.h>

#include "support/json_text.hpp"

namespace vexil::rtc {
namespace {

using testing::json_text;

// An absent member and a null one both leave the optional empty, and an unknown member such as
// "other" is ignored. The array form goes by position: candidate, sdpMid, sdpMLineIndex,
// usernameFragment. Its index 65535 is the largest that fits 16 bits; 65536 is among the refusals
// below.
TEST(ReadCandidateInit, ObjectWithOptionalMembersAbsentOrNull) {
    auto c = read_candidate_init(json_text(R"({"candidate": "x", "sdpMid": null, "other": 1})"));
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->candidate, "x");
    EXPECT_FALSE(c->sdp_mid);
    EXPECT_FALSE(c->sdp_mline_index);
    EXPECT_FALSE(c->username_fragment);
    auto a = read_candidate_init(json_text(R"(["y", "0", 65535, "uf"])"));
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(*a->sdp_mline_index, 65535);
    EXPECT_EQ(*a->username_fragment, "uf");
}

// The name becomes part of the generated test's name, so it has to be unique in its table and made
// of letters and digits.
struct BadInit {
    const char* name;
    const char* json;
    const char* text;
};
class ReadCandidateInitRefuses : public ::testing::TestWithParam<BadInit> {};
TEST_P(ReadCandidateInitRefuses, WithTheReadersText) {
    auto c = read_candidate_init(json_text(GetParam().json));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), GetParam().text);
}
// The number's written form counts: 1.0 is refused as a floating point number although its value
// is whole. The index rows carry an empty candidate, which is a valid string, so the error comes
// from the index. An array needs its 4 elements even when the last ones would be null: 3 are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCandidateInitRefuses,
    ::testing::Values(
        BadInit{"Missing", R"({"sdpMid": "0"})", "missing field `candidate`"},
        BadInit{"NullCandidate", R"({"candidate": null})", "invalid type: null, expected a string"},
        BadInit{"Fraction", R"({"candidate": "", "sdpMLineIndex": 1.0})",
                "invalid type: floating point `1.0`, expected u16"},
        BadInit{"Negative", R"({"candidate": "", "sdpMLineIndex": -1})",
                "invalid value: integer `-1`, expected u16"},
        BadInit{"TooBig", R"({"candidate": "", "sdpMLineIndex": 65536})",
                "invalid value: integer `65536`, expected u16"},
        BadInit{"Duplicate", R"({"candidate": "", "candidate": ""})",
                "duplicate field `candidate`"},
        BadInit{"ShortArray", R"(["", null, null])",
                "invalid length 3, expected struct RTCIceCandidateInit with 4 elements"}),
    [](const auto& info) { return info.param.name; });

// The prefix has to be there in full, colon included: "candidat" is shorter than it and comes back
// unchanged, as does the empty string, while the bare prefix leaves nothing.
TEST(CandidateValue, DropsALeadingPrefix) {
    EXPECT_EQ(candidate_value("candidate:1 1 udp 2 h 9 typ host"), "1 1 udp 2 h 9 typ host");
    EXPECT_EQ(candidate_value("candidate:"), "");
    EXPECT_EQ(candidate_value("candidat"), "candidat");
    EXPECT_EQ(candidate_value(""), "");
    EXPECT_EQ(candidate_value("1 1 udp"), "1 1 udp");
}

TEST(ParseIceCandidate, ReadsEveryFieldAndWritesTheAttributeBack) {
    // After the related address and port, the rest is read as name and value pairs: generation 0,
    // ufrag Ab1c and network-cost 999 make the 3 extensions. The text has no prefix, which
    // attribute() puts in front when it writes the fields back in the same order.
    const std::string text = "842163049 1 udp 1677729535 203.0.113.7 61665 typ srflx raddr "
                             "10.0.0.2 rport 61665 generation 0 ufrag Ab1c network-cost 999";
    auto c = parse_ice_candidate(text);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->foundation, "842163049");
    EXPECT_EQ(c->component, 1u);
    EXPECT_EQ(c->priority, 1677729535u);
    EXPECT_EQ(c->address, "203.0.113.7");
    EXPECT_EQ(c->type, "srflx");
    EXPECT_EQ(*c->related_address, "10.0.0.2");
    EXPECT_EQ(*c->related_port, 61665u);
    EXPECT_EQ(c->extensions.size(), 3u);
    EXPECT_EQ(c->attribute(), "candidate:" + text);
}

// The address may be a .local host name or IPv6 as well as IPv4, and the transport may be in upper
// case or be tcp.
TEST(ParseIceCandidate, TakesMdnsNamesIpv6AndTcpCandidates) {
    for (const char* text :
         {"1 1 UDP 2122260223 3f1c2f0e-8c4e-4b1e-9a0b-1a2b3c4d5e6f.local 54400 typ host",
          "2 1 udp 2122262783 2001:db8::5 50000 typ host",
          "3 1 tcp 1518280447 192.0.2.1 9 typ host tcptype active"})
        EXPECT_TRUE(parse_ice_candidate(text)) << text;
}

// The error field holds only the part that differs; the test puts the common "invalid candidate: "
// in front.
struct BadCandidate {
    const char* name;
    const char* text;
    const char* error;
};
class ParseIceCandidateRefuses : public ::testing::TestWithParam<BadCandidate> {};
TEST_P(ParseIceCandidateRefuses, NamingTheField) {
    auto c = parse_ice_candidate(GetParam().text);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), std::string("invalid candidate: ") + GetParam().error);
}
// Numeric rows sit outside their ranges: components 0 and 257 lie on either side of 1 to 256,
// 4294967296 is one more than 32 bits hold, and port 70000 exceeds 65535. Fields are split at
// single spaces, so with two spaces after the priority an empty field lands where the address
// belongs, hence "bad address". A raddr, or an extension name, that ends the text without its
// value is refused too.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseIceCandidateRefuses,
    ::testing::Values(
        BadCandidate{"Garbage", "hello", "too few fields"},
        BadCandidate{"Foundation", "a-b 1 udp 1 10.0.0.1 9 typ host", "bad foundation"},
        BadCandidate{"Component0", "1 0 udp 1 10.0.0.1 9 typ host", "bad component id"},
        BadCandidate{"Component257", "1 257 udp 1 10.0.0.1 9 typ host", "bad component id"},
        BadCandidate{"Priority", "1 1 udp 4294967296 10.0.0.1 9 typ host", "bad priority"},
        BadCandidate{"Address", "1 1 udp 1 10.0.0.300 9 typ host", "bad address"},
        BadCandidate{"Port", "1 1 udp 1 10.0.0.1 70000 typ host", "bad port"},
        BadCandidate{"Typ", "1 1 udp 1 10.0.0.1 9 type host", "expected typ"},
        BadCandidate{"Raddr", "1 1 udp 1 10.0.0.1 9 typ srflx raddr", "bad raddr"},
        BadCandidate{"Rport", "1 1 udp 1 10.0.0.1 9 typ srflx raddr 1.2.3.4 rport x", "bad rport"},
        BadCandidate{"DoubleSpace", "1 1 udp 1  10.0.0.1 9 typ host", "bad address"},
        BadCandidate{"Extension", "1 1 udp 1 10.0.0.1 9 typ host generation",
                     "extension without value"},
        // The candidate's text goes into the description as one a= line: a line break in it
        // would add lines of the page's choosing.
        BadCandidate{"ExtensionValueCrLf", "1 1 udp 1 10.0.0.1 9 typ host generation 0\r\na=x",
                     "bad extension value"},
        BadCandidate{"ExtensionValueLf", "1 1 udp 1 10.0.0.1 9 typ host generation 0\na=x",
                     "bad extension value"},
        BadCandidate{"ExtensionValueCr", "1 1 udp 1 10.0.0.1 9 typ host ufrag a\rb",
                     "bad extension value"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace vexil::rtc
