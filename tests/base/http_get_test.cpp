/*
 * Runs http_get against a loopback server and checks what reaches the head and body handlers and
 * what outcome comes back. A test first sets the server's answers, then sends the request, since
 * the server has to know the path before it is asked. All tests but the https-only one go through
 * get(), which collects heads, body and outcome in one Seen, so a test can also check that
 * something was not delivered.
 */
#include "base/http_get.hpp"

#include "support/eventually.hpp"
#include "support/loopback_http.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vexil {
namespace {

using testing::LoopbackHttpServer;

// What a request delivered to its handlers.
struct Seen {
    std::vector<HttpAnswerHead> heads;
    std::string body;
    HttpGetOutcome outcome;
};

// Each head is recorded before on_head judges it, so a refused head still shows up in seen.heads.
// A null on_head accepts every head.
Seen get(const std::string& url, bool follow_redirects = true,
         const HttpHeadHandler& on_head = nullptr) {
    Seen seen;
    HttpGetRequest request{url, {}, "test"};
    request.follow_redirects = follow_redirects;
    request.connect_timeout = testing::patience();
    // Rounded up to whole seconds: 1500 ms becomes 2 s, and a patience under one second does not
    // become zero.
    request.stall_timeout = std::chrono::ceil<std::chrono::seconds>(testing::patience());
    seen.outcome = http_get(
        request,
        [&](const HttpAnswerHead& head) {
            EXPECT_TRUE(seen.body.empty()) << "the head comes before the body";
            seen.heads.push_back(head);
            return on_head ? on_head(head) : Status();
        },
        [&](std::span<const std::uint8_t> chunk) {
            seen.body.append(chunk.begin(), chunk.end());
            return Status();
        });
    return seen;
}

struct AnswerCase {
    // Becomes the last part of the gtest name, so it must be unique and use only letters, digits
    // and underscores.
    const char* name;
    LoopbackHttpServer::Answer answer; // at "/a"; "/b" answers 200 "landed"
    bool follow_redirects;
    long status;
    // Empty when the head states no length, as in no_length, whose answer turns it off with false.
    std::optional<std::uint64_t> length;
    std::string body;
};

class HttpGetAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(HttpGetAnswers, DeliverTheFinalAnswersHeadOnceThenItsBody) {
    LoopbackHttpServer server;
    server.set("/a", GetParam().answer);
    server.set("/b", {200, "landed"});
    const Seen seen = get(server.url("/a"), GetParam().follow_redirects);
    EXPECT_TRUE(seen.outcome) << seen.outcome.text;
    // Fatal on a mismatch, because the next checks index heads[0].
    ASSERT_EQ(seen.heads.size(), 1u);
    EXPECT_EQ(seen.heads[0].status, GetParam().status);
    EXPECT_EQ(seen.heads[0].content_length, GetParam().length);
    EXPECT_EQ(seen.body, GetParam().body);
}

// A complete interim header block, closed by its blank line. In interim_answer it goes out ahead
// of the 200, and the single recorded head shows that the 103 is not passed on.
const char kEarlyHints[] = "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n";

// In redirect_followed the handlers see just 200, length 6 and "landed": the 302 and its five-byte
// "moved" are swallowed. The same 302 is itself the final answer when following is off, or when it
// has no Location to follow.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpGetAnswers,
    ::testing::Values(
        AnswerCase{"plain", {200, "hello"}, true, 200, 5, "hello"},
        AnswerCase{"no_length", {200, "hello", false}, true, 200, std::nullopt, "hello"},
        AnswerCase{"empty", {204, ""}, true, 204, 0, ""},
        AnswerCase{"error_status_with_body", {404, "gone"}, true, 404, 4, "gone"},
        AnswerCase{
            "redirect_followed", {302, "moved", true, "Location: /b\r\n"}, true, 200, 6, "landed"},
        AnswerCase{
            "redirect_refused", {302, "moved", true, "Location: /b\r\n"}, false, 302, 5, "moved"},
        AnswerCase{"redirect_without_target", {302, "moved"}, true, 302, 5, "moved"},
        AnswerCase{"interim_answer", {200, "hello", true, "", kEarlyHints}, true, 200, 5, "hello"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpGet, AHeadHandlersErrorStopsTheTransferBeforeTheBody) {
    LoopbackHttpServer server;
    server.set("/a", {500, "broken"});
    const Seen seen = get(server.url("/a"), true, [](const HttpAnswerHead& head) -> Status {
        return error("refused " + std::to_string(head.status));
    });
    EXPECT_EQ(seen.outcome.failure, HttpFailure::handler);
    EXPECT_EQ(seen.outcome.text, "refused 500");
    EXPECT_EQ(seen.body, "");
}

TEST(HttpGet, AnExceptionInAHandlerIsTheHandlersFailure) {
    LoopbackHttpServer server;
    server.set("/a", {200, "hello"});
    const Seen seen = get(server.url("/a"), true, [](const HttpAnswerHead&) -> Status {
        throw std::runtime_error("thrown");
    });
    EXPECT_EQ(seen.outcome.failure, HttpFailure::handler);
    EXPECT_EQ(seen.outcome.text, "thrown");
}

TEST(HttpGet, ARefusedConnectionIsAStallAndDeliversNoHead) {
    // A port that was just free: nothing listens there.
    const std::string url = LoopbackHttpServer().url("/a");
    const Seen seen = get(url);
    // A refused connection is classed with the timeouts, not as a transport failure.
    EXPECT_EQ(seen.outcome.failure, HttpFailure::stalled);
    EXPECT_FALSE(seen.outcome.text.empty());
    EXPECT_TRUE(seen.heads.empty());
}

TEST(HttpGet, AnHttpsOnlyRequestFetchesNothingOverHttp) {
    LoopbackHttpServer server;
    server.set("/a", {200, "hello"});
    // Built by hand because get() has no parameter for https_only.
    HttpGetRequest request{server.url("/a"), {}, "test"};
    request.https_only = true;
    const HttpGetOutcome outcome = http_get(
        request, [](const HttpAnswerHead&) { return Status(); },
        [](std::span<const std::uint8_t>) { return Status(); });
    EXPECT_EQ(outcome.failure, HttpFailure::transport);
    // The failure alone would not show when the request was stopped; the empty list shows that the
    // server got none.
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpGet, TooManyRedirectsIsATransportFailure) {
    LoopbackHttpServer server;
    // The path redirects to itself, so just a cap on redirects can end the transfer. Its 302 heads
    // stay undelivered even though no final answer follows.
    server.set("/a", {302, "", true, "Location: /a\r\n"});
    const Seen seen = get(server.url("/a"));
    EXPECT_EQ(seen.outcome.failure, HttpFailure::transport);
    EXPECT_NE(seen.outcome.text.find("redirect"), std::string::npos) << seen.outcome.text;
    EXPECT_TRUE(seen.heads.empty());
}

} // namespace
} // namespace vexil
