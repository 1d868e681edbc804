/*
 * Puts requests through check_desktop_request and compares the refusal's text, or its absence,
 * with what is expected; no host or connection takes part. The Allowlist table covers route,
 * headers and body, and which check answers when several fail. Two plain tests then probe the
 * bounds of body size and time limit through the same function. The last test is about
 * read_desktop_request, which turns parsed JSON into a request record or says what does not fit.
 */
#include "deskhost/host_proxy_rules.hpp"

#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace vexil::deskhost {
namespace {

// Lower case with hyphens is the one spelling of a room id that the rows below accept; upper case,
// braces and missing hyphens are refused.
constexpr const char* kRoom = "/api/rooms/0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kPreview = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// The rows accept a token of 43 characters or an empty one; they cut or add one character to get
// the refused 42 and 44.
const std::string kToken(43, 'T');

struct RuleCase {
    const char* name;
    std::string method;
    std::string path;
    Headers headers;
    // Base64 text. No value means that there is no body, while "" is a body of no bytes; a GET may
    // have either.
    std::optional<std::string> body;
    std::string error; // empty: accepted
};

void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.name;
}

// kRoom is a plain char pointer, which cannot be added to a literal; with rest as a std::string
// the sum is one too, and rows can append to it.
std::string room(const std::string& rest) {
    return kRoom + rest;
}

// One text serves unlisted routes, unlisted methods and malformed paths, so a row expecting it
// does not show which of them was found.
const std::string kPath = std::string(kUnsupportedPathText);
const std::string kAuth = "Invalid room authorization header";
const std::string kType = "Invalid room content type";

class RuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleTest, AcceptsOrRefusesWithItsText) {
    const RuleCase& c = GetParam();
    auto r =
        check_desktop_request(DesktopRequest{c.path, c.method, c.headers, c.body, std::nullopt});
    // An accepted request becomes "", so one comparison covers both outcomes and a failure shows
    // the text that came instead.
    EXPECT_EQ(r ? std::string() : r.error(), c.error);
}

// Several rows sit on either side of a bound: 16 digits after "after=" pass and 17 do not, eight
// chunk digits pass and nine do not. Each query belongs to its route: /chat takes after, /board
// takes since. Header names match in any case, so two spellings of one name count as a repeat and
// are refused though each would pass alone. BearerBadChar keeps 43 characters, so only the "." is
// wrong. BadBodyOnGet shows that the base64 is checked before the rule that a GET has no body.
INSTANTIATE_TEST_SUITE_P(
    Allowlist, RuleTest,
    ::testing::Values(
        RuleCase{"LowerCaseGet", "get", "/healthz", {}, {}, ""},
        RuleCase{"HeadHealthz", "HEAD", "/healthz", {}, {}, kPath},
        RuleCase{"DeleteJoin", "DELETE", "/api/join", {}, {}, kPath},
        RuleCase{"LoneQuestionMark", "GET", "/healthz?", {}, {}, ""},
        RuleCase{"QueryOnHealthz", "GET", "/healthz?x=1", {}, {}, kPath},
        RuleCase{"ProfileGetAndPost", "POST", "/api/desktop/profile", {}, {}, ""},
        RuleCase{"ChatAfterZero", "GET", room("/chat?after=0"), {}, {}, ""},
        RuleCase{"ChatAfter16", "GET", room("/chat?after=1234567890123456"), {}, {}, ""},
        RuleCase{"ChatAfter17", "GET", room("/chat?after=12345678901234567"), {}, {}, kPath},
        RuleCase{"ChatAfterEmpty", "GET", room("/chat?after="), {}, {}, kPath},
        RuleCase{"ChatSecondParam", "GET", room("/chat?after=1&x=2"), {}, {}, kPath},
        RuleCase{"ChatSinceIsBoards", "GET", room("/chat?since=1"), {}, {}, kPath},
        RuleCase{"BoardSince", "GET", room("/board?since=42"), {}, {}, ""},
        RuleCase{"PostWithQuery", "POST", room("/chat?after=1"), {}, {}, kPath},
        RuleCase{"RoomItself", "GET", room(""), {}, {}, ""},
        RuleCase{"UpperCaseRoom",
                 "GET",
                 "/api/rooms/0F8FAD5B-D9CB-469F-A165-70867728950E",
                 {},
                 {},
                 kPath},
        RuleCase{"BracedRoom",
                 "GET",
                 "/api/rooms/{0f8fad5b-d9cb-469f-a165-70867728950e}",
                 {},
                 {},
                 kPath},
        RuleCase{"RoomWithoutHyphens",
                 "GET",
                 "/api/rooms/0f8fad5bd9cb469fa16570867728950e",
                 {},
                 {},
                 kPath},
        RuleCase{"TrailingSlash", "GET", room("/chat/"), {}, {}, kPath},
        RuleCase{"TrailingSlashTop", "GET", "/healthz/", {}, {}, kPath},
        RuleCase{"DoubledSlash", "POST", room("//leave"), {}, {}, kPath},
        RuleCase{
            "ChunkZeros", "PUT", room("/previews/") + kPreview + "/chunks/00000000", {}, {}, ""},
        RuleCase{"ChunkNineDigits",
                 "PUT",
                 room("/previews/") + kPreview + "/chunks/123456789",
                 {},
                 {},
                 kPath},
        RuleCase{"ChunkByPost", "POST", room("/previews/") + kPreview + "/chunks/1", {}, {}, kPath},
        RuleCase{
            "PreviewComplete", "POST", room("/previews/") + kPreview + "/complete", {}, {}, ""},
        RuleCase{"PreviewNotUuid", "GET", room("/previews/x"), {}, {}, kPath},
        RuleCase{"PeerPoll", "POST", room("/peer/poll"), {}, {}, ""},
        RuleCase{"CallPollByGet", "GET", room("/call/poll"), {}, {}, kPath},
        RuleCase{"PatchMethod", "PATCH", room("/presence"), {}, {}, kPath},
        RuleCase{"PercentInPath", "GET", "/healthz?%41", {}, {}, kPath},
        RuleCase{"HashInPath", "GET", "/healthz#x", {}, {}, kPath},
        RuleCase{"BackslashInPath", "GET", "/healthz\\", {}, {}, kPath},
        RuleCase{"ControlByteInPath", "GET", "/healthz\x01", {}, {}, kPath},
        RuleCase{"NoLeadingSlash", "GET", "healthz", {}, {}, kPath},
        RuleCase{"LeadingDoubleSlash", "GET", "//healthz", {}, {}, kPath},
        RuleCase{"EmptyPath", "GET", "", {}, {}, kPath},
        RuleCase{"PathOver256", "GET", "/healthz?" + std::string(248, 'a'), {}, {}, kPath},
        RuleCase{"BearerAlone", "POST", "/api/join", {{"authorization", "Bearer "}}, {}, ""},
        RuleCase{"Bearer43", "POST", "/api/join", {{"Authorization", "Bearer " + kToken}}, {}, ""},
        RuleCase{"Bearer42",
                 "POST",
                 "/api/join",
                 {{"authorization", "Bearer " + kToken.substr(1)}},
                 {},
                 kAuth},
        RuleCase{"Bearer44",
                 "POST",
                 "/api/join",
                 {{"authorization", "Bearer " + kToken + "T"}},
                 {},
                 kAuth},
        RuleCase{
            "LowerBearer", "POST", "/api/join", {{"authorization", "bearer " + kToken}}, {}, kAuth},
        RuleCase{"BearerBadChar",
                 "POST",
                 "/api/join",
                 {{"authorization", "Bearer " + kToken.substr(1) + "."}},
                 {},
                 kAuth},
        RuleCase{"TwoAuthorizations",
                 "POST",
                 "/api/join",
                 {{"Authorization", "Bearer "}, {"authorization", "Bearer "}},
                 {},
                 kAuth},
        RuleCase{"JsonType", "POST", "/api/join", {{"Content-Type", "application/json"}}, {}, ""},
        RuleCase{"OctetType",
                 "POST",
                 "/api/join",
                 {{"content-type", "application/octet-stream"}},
                 {},
                 ""},
        RuleCase{"TypeWithCharset",
                 "POST",
                 "/api/join",
                 {{"content-type", "application/json; charset=utf-8"}},
                 {},
                 kType},
        RuleCase{"TwoTypes",
                 "POST",
                 "/api/join",
                 {{"content-type", "application/json"}, {"CONTENT-TYPE", "application/json"}},
                 {},
                 kType},
        RuleCase{"OtherHeader",
                 "POST",
                 "/api/join",
                 {{"x-other", "1"}},
                 {},
                 "Unsupported desktop room request header"},
        RuleCase{"EmptyBodyOnGet", "GET", "/healthz", {}, "", ""},
        RuleCase{
            "ByteOnGet", "GET", "/healthz", {}, "AA==", "GET room requests cannot carry a body"},
        RuleCase{"MissingPadding", "POST", "/api/join", {}, "AA=", "Invalid desktop room body"},
        RuleCase{
            "WhiteSpaceInBody", "POST", "/api/join", {}, "AA==\n", "Invalid desktop room body"},
        // Several breaches: the first check in order answers.
        RuleCase{"UnlistedRouteAndUnknownHeader", "GET", "/admin", {{"x-other", "1"}}, {}, kPath},
        RuleCase{"UnlistedMethodAndBadAuthorization",
                 "DELETE",
                 "/api/join",
                 {{"authorization", "bearer"}},
                 {},
                 kPath},
        RuleCase{"UnlistedRouteAndBadBody", "POST", "/admin", {}, "AA=", kPath},
        RuleCase{"UnknownHeaderAndBadBody",
                 "POST",
                 "/api/join",
                 {{"x-other", "1"}},
                 "AA=",
                 "Unsupported desktop room request header"},
        RuleCase{"BadTypeAndBadBody",
                 "POST",
                 "/api/join",
                 {{"content-type", "text/plain"}},
                 "AA=",
                 kType},
        RuleCase{"BadBodyOnGet", "GET", "/healthz", {}, "AA=", "Invalid desktop room body"}),
    [](const auto& info) { return std::string(info.param.name); });

// The plain tests form a suite apart from Allowlist/RuleTest, so the filter "RuleTest.*" runs them
// without the table.
TEST(RuleTest, BodyLimits) {
    const auto outcome = [](std::string body) {
        auto r =
            check_desktop_request(DesktopRequest{"/api/join", "POST", {}, std::move(body), {}});
        // The size is that of the decoded bytes, not of the base64 text.
        return r ? std::to_string(r->body.size()) : r.error();
    };
    // The limit is inclusive: exactly kMaxRequestBody bytes pass and one more is refused.
    EXPECT_EQ(outcome(base64_encode(Bytes(kMaxRequestBody, 7))), std::to_string(kMaxRequestBody));
    EXPECT_EQ(outcome(base64_encode(Bytes(kMaxRequestBody + 1, 7))),
              "Desktop room request is too large");
    // The encoded text has a bound of its own; one character past it gives the same answer as too
    // many decoded bytes.
    EXPECT_EQ(outcome(std::string(kMaxBodyBase64 + 1, 'A')), "Desktop room request is too large");
}

TEST(RuleTest, TimeLimits) {
    const auto limit = [](std::optional<std::uint64_t> ms) {
        // The result is used unchecked, which holds only as long as GET /healthz is a request that
        // the rules accept.
        return check_desktop_request(DesktopRequest{"/healthz", "GET", {}, {}, ms})
            ->timeout.count();
    };
    // With no limit given, 10000 applies. Values outside 1 to 35000 are moved to the nearer end,
    // not refused: 0 becomes 1 and 999999 becomes 35000.
    EXPECT_EQ(limit(std::nullopt), 10000);
    EXPECT_EQ(limit(0), 1);
    EXPECT_EQ(limit(1234), 1234);
    EXPECT_EQ(limit(999999), 35000);
}

TEST(RequestReaderTest, ReadsTheRecordAndRefusesMismatches) {
    // The headers name "a" twice, and "extra" is a field that the reader does not know and passes
    // over.
    auto r = read_desktop_request(*parse_json(
        R"({"path":"/x","method":"get","headers":{"a":"1","b":"2","a":"3"},"bodyBase64":null,"timeoutMs":5,"extra":1})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->headers.size(), 2u);
    EXPECT_EQ(r->headers[0].name, "a");
    EXPECT_EQ(r->headers[0].value, "3") << "a name given twice keeps its last value";
    // A null body is read as absent, not as an empty one.
    EXPECT_FALSE(r->body_base64);
    EXPECT_EQ(r->timeout_ms, 5u);

    // A field given twice is refused, unlike a repeated header name, so parse_json has to hand on
    // both occurrences. A negative timeoutMs is refused here and never gets as far as the clamping
    // that turns 0 into 1.
    const std::pair<const char*, const char*> bad[] = {
        {R"({"method":"GET"})", "missing field `path`"},
        {R"({"path":"/","path":"/","method":"GET"})", "duplicate field `path`"},
        {R"({"path":"/","method":"GET","timeoutMs":-1})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"path":"/","method":"GET","headers":{"a":1}})",
         "invalid type: integer `1`, expected a string"},
        {R"("text")", "invalid type: string \"text\", expected struct DesktopRequest"},
    };
    for (const auto& [text, reason] : bad) {
        // These texts are all well-formed JSON, so the refusal comes from read_desktop_request and
        // not from the parser.
        auto refused = read_desktop_request(*parse_json(text));
        EXPECT_EQ(refused ? std::string() : refused.error(), reason) << text;
    }
}

} // namespace
} // namespace vexil::deskhost
