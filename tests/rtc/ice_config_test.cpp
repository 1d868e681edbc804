/*
 * Pins down how an ICE configuration is read from JSON and how its server URLs are judged. Reading
 * and checking are exercised apart: read_config turns parsed JSON into servers and a relay flag or
 * an error text, while check_ice_servers takes servers built by hand, so a URL fault never shows
 * up as a reading error. The error texts are compared whole, so rewording one in the reader or the
 * checker breaks a row in the tables here.
 */
#include "rtc/ice_config.hpp"

#include "support/json_literal.hpp"

#include <gtest/gtest.h>

namespace vexil::rtc {
namespace {

using vexil::testing::parse;

TEST(ReadConfig, EmptyObjectAndEmptyListMeanNoServersAndAllCandidates) {
    // A null policy counts as an absent one, whereas a null iceServers is refused, as the
    // NullServers row below expects.
    for (const char* text : {"{}", R"({"iceServers": []})", R"({"iceTransportPolicy": null})"}) {
        auto c = read_config(parse(text));
        ASSERT_TRUE(c) << text;
        EXPECT_TRUE(c->servers.empty());
        EXPECT_FALSE(c->relay_only);
    }
}

TEST(ReadConfig, KeepsServersInOrderDropsThoseWithoutUrlsAndIgnoresOtherKeys) {
    // Three entries go in and two come out: the one with an empty urls list vanishes, so
    // servers[1] is the third entry of the JSON.
    auto c = read_config(parse(R"({"iceServers": [
        {"urls": ["stun:a.example:3478"], "extra": 1},
        {"urls": []},
        {"urls": ["turn:b.example", "turns:c.example"], "username": "u", "credential": "p"}],
        "bundlePolicy": "max-compat"})"));
    ASSERT_TRUE(c) << c.error();
    ASSERT_EQ(c->servers.size(), 2u);
    EXPECT_EQ(c->servers[0].urls, std::vector<std::string>{"stun:a.example:3478"});
    // A missing username reads as an empty string, not as an error.
    EXPECT_EQ(c->servers[0].username, "");
    EXPECT_EQ(c->servers[1].urls.size(), 2u);
    EXPECT_EQ(c->servers[1].username, "u");
    EXPECT_EQ(c->servers[1].credential, "p");
}

// The match is case-sensitive, and a string other than "relay" is accepted and leaves the flag
// false; only a value of the wrong type, such as 1, is an error.
TEST(ReadConfig, RelayOnlyForTheExactWord) {
    EXPECT_TRUE(read_config(parse(R"({"iceTransportPolicy": "relay"})"))->relay_only);
    EXPECT_FALSE(read_config(parse(R"({"iceTransportPolicy": "Relay"})"))->relay_only);
    EXPECT_FALSE(read_config(parse(R"({"iceTransportPolicy": "all"})"))->relay_only);
}

// The name becomes the suffix of the generated test's name, so it must be unique in its table and
// hold only letters and digits.
struct BadConfig {
    const char* name;
    const char* json;
    const char* text;
};

class ReadConfigRefuses : public ::testing::TestWithParam<BadConfig> {};

TEST_P(ReadConfigRefuses, WithTheReadersText) {
    auto c = read_config(parse(GetParam().json));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), GetParam().text);
}

// The duplicate row relies on parse handing both iceServers keys on, since the refusal is expected
// from read_config.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadConfigRefuses,
    ::testing::Values(
        BadConfig{"NotAnObject", "[]", "invalid type: sequence, expected struct Config"},
        BadConfig{"NullServers", R"({"iceServers": null})",
                  "invalid type: null, expected a sequence"},
        BadConfig{"EntryNotObject", R"({"iceServers": [1]})",
                  "invalid type: integer `1`, expected struct IceServer"},
        BadConfig{"UrlsString", R"({"iceServers": [{"urls": "stun:x"}]})",
                  "invalid type: string \"stun:x\", expected a sequence"},
        BadConfig{"UrlNotString", R"({"iceServers": [{"urls": [true]}]})",
                  "invalid type: boolean `true`, expected a string"},
        BadConfig{"UsernameNumber", R"({"iceServers": [{"urls": ["stun:x"], "username": 3}]})",
                  "invalid type: integer `3`, expected a string"},
        BadConfig{"PolicyNumber", R"({"iceTransportPolicy": 1})",
                  "invalid type: integer `1`, expected a string"},
        BadConfig{"DuplicateServers", R"({"iceServers": [], "iceServers": []})",
                  "duplicate field `iceServers`"}),
    [](const auto& info) { return info.param.name; });

struct UrlCase {
    const char* name;
    const char* url;
    const char* user;
    const char* text; // "" when accepted
};

class IceServerCheck : public ::testing::TestWithParam<UrlCase> {};

TEST_P(IceServerCheck, AcceptsOrNamesTheFault) {
    const auto& p = GetParam();
    // The user fills both username and credential, so an empty one leaves a TURN server without
    // either.
    auto s = check_ice_servers({IceServer{{p.url}, p.user, p.user}});
    // Acceptance maps to an empty string, so one comparison catches a wrong text, an unexpected
    // refusal and an unexpected acceptance.
    EXPECT_EQ(s ? std::string() : s.error(), p.text);
}

// Ports run from 1 to 65535: 0 and 65536 are both refused, and a colon with nothing after it is an
// error, not a request for the default. TurnTls carries a user so that the transport is its only
// fault.
INSTANTIATE_TEST_SUITE_P(
    Cases, IceServerCheck,
    ::testing::Values(
        UrlCase{"Stun", "stun:stun.example.org", "", ""},
        UrlCase{"StunPort", "stun:10.0.0.1:19302", "", ""},
        UrlCase{"StunV6", "stun:[::1]:3478", "", ""},
        UrlCase{"TurnTcp", "turn:t.example?transport=tcp", "u", ""},
        UrlCase{"TurnNoUser", "turn:t.example", "", "turn server credentials required"},
        UrlCase{"Scheme", "http://x", "", "unknown scheme type"},
        UrlCase{"NoColon", "stun.example", "", "unknown scheme type"},
        UrlCase{"EmptyHost", "stun:", "", "invalid hostname"},
        UrlCase{"SlashHost", "stun://x", "", "invalid hostname"},
        UrlCase{"BadV6", "stun:[zz]:1", "", "invalid hostname"},
        UrlCase{"PortZero", "stun:x:0", "", "invalid port"},
        UrlCase{"PortBig", "stun:x:65536", "", "invalid port"},
        UrlCase{"PortEmpty", "stun:x:", "", "invalid port"},
        UrlCase{"StunQuery", "stun:x?transport=udp", "", "invalid query"},
        UrlCase{"TurnTls", "turn:x?transport=tls", "u", "invalid transport protocol"}),
    [](const auto& info) { return info.param.name; });

TEST(ParseIceUrl, DefaultPortsFollowTheScheme) {
    EXPECT_EQ(parse_ice_url("stun:x")->port, 3478u);
    EXPECT_EQ(parse_ice_url("turns:x")->port, 5349u);
    // The brackets only delimit the address and are gone from host; the explicit 9 takes the place
    // of the default port.
    auto v6 = parse_ice_url("turn:[2001:db8::1]:9?transport=udp");
    ASSERT_TRUE(v6);
    EXPECT_TRUE(v6->ipv6);
    EXPECT_EQ(v6->host, "2001:db8::1");
    EXPECT_EQ(v6->port, 9u);
    EXPECT_EQ(v6->transport, "udp");
}

} // namespace
} // namespace vexil::rtc
