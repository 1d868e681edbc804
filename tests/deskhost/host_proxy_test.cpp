#include "deskhost/host_proxy.hpp"

#include "base/base64.hpp"
#include "desk_host_fixture.hpp"
#include "deskhost/desk_host_ready.hpp"
#include "deskhost/host_proxy_exchange.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <openssl/sha.h>
#include <sys/stat.h>

namespace vexil::deskhost {
namespace {

using testing::error_of;
using testing::json_of;

constexpr const char* kProxiedRoom = "/api/rooms/0f8fad5b-d9cb-469f-a165-70867728950e";

Bytes body_of(const Json& answer) {
    return *base64_decode(answer.at("bodyBase64").get<std::string>());
}

// Makes the file that ends the stand-in's silent start (mode silent-until-release), on every way
// out of the test: a future of std::async waits for its start when it goes. Its folder is made too:
// the start may not have made it yet, and makes do with one that is there.
class ReleaseFile {
public:
    explicit ReleaseFile(std::filesystem::path file) : file_(std::move(file)) {}
    ~ReleaseFile() { now(); }
    ReleaseFile(const ReleaseFile&) = delete;
    ReleaseFile& operator=(const ReleaseFile&) = delete;
    void now() const {
        std::error_code ec;
        std::filesystem::create_directories(file_.parent_path(), ec);
        std::ofstream(file_).flush();
    }

private:
    std::filesystem::path file_;
};

class HostProxyTest : public DeskHostFixture {
protected:
    void SetUp() override {
        DeskHostFixture::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(json_of(start()).value("running", false), true);
    }
};

TEST_F(HostProxyTest, SendsTheTokenFirstAndPassesOnlyTheAllowedAnswerHeaders) {
    const std::string bearer = "Bearer " + std::string(43, 'b');
    const Json answer = json_of(request(Json{{"path", std::string(kProxiedRoom) + "/chat?after=5"},
                                             {"method", "get"},
                                             {"headers", {{"Authorization", bearer}}}}));
    ASSERT_EQ(answer.at("status"), 200) << answer.dump();
    EXPECT_EQ(answer.at("headers").size(), 2u) << answer.dump();
    EXPECT_EQ(answer.at("headers").at("content-type"), "application/json");
    const Bytes body = body_of(answer);
    const Json echo = Json::parse(body.begin(), body.end());
    EXPECT_EQ(echo.at("method"), "GET");
    EXPECT_EQ(echo.at("url"), std::string(kProxiedRoom) + "/chat?after=5");
    std::vector<std::string> names;
    const Json& raw = echo.at("headers");
    for (std::size_t i = 0; i < raw.size(); i += 2)
        names.push_back(raw[i]);
    const auto at = [&](const char* name) {
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    EXPECT_LT(at("X-Orvane-Desktop"), at("Authorization")) << echo.dump();
    EXPECT_EQ(raw[at("X-Orvane-Desktop") * 2 + 1].get<std::string>().size(), 43u);
    EXPECT_EQ(raw[at("Authorization") * 2 + 1], bearer);
}

TEST_F(HostProxyTest, HostRefusesARequestWithoutItsToken) {
    auto answer = exchange(std::string(43, 'x'), DesktopRequest{"/healthz", "GET", {}, {}, {}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 401);
}

// Sockets other than the standard streams that a child started now would inherit.
std::vector<int> inheritable_sockets() {
    std::vector<int> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename());
        struct stat st {};
        if (fd > 2 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) &&
            (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0)
            out.push_back(fd);
    }
    return out;
}

// Nothing of one exchange may reach the next, and each has a connection of its own, as a client
// built for it alone would. No connection is ever inherited by a child.
TEST_F(HostProxyTest, ExchangesOneAfterAnotherShareNothing) {
    auto send = [&](DesktopRequest r) {
        auto answer = exchange(token(), std::move(r));
        EXPECT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->status, 200);
        const Bytes body = *base64_decode(answer->body_base64);
        return Json::parse(body.begin(), body.end());
    };
    const Json post = send(
        DesktopRequest{"/api/join",
                       "POST",
                       {{"authorization", "Bearer "}, {"content-type", "application/octet-stream"}},
                       text_base64("seven b"),
                       {}});
    ASSERT_EQ(post.at("bodyLength"), 7);
    const Json get = send(DesktopRequest{"/healthz", "GET", {}, {}, {}});
    EXPECT_EQ(get.at("method"), "GET");
    EXPECT_EQ(get.at("bodyLength"), 0);
    for (const Json& item : get.at("headers"))
        EXPECT_TRUE(item != "authorization" && item != "content-type") << get.dump();
    EXPECT_NE(get.at("clientPort"), post.at("clientPort"));
    EXPECT_EQ(inheritable_sockets(), std::vector<int>{});
}

TEST_F(HostProxyTest, RequestBodyAtItsLimitArrivesWhole) {
    const Bytes body(kMaxRequestBody, 0x5a);
    const Json answer = json_of(request(
        Json{{"path", "/api/join"}, {"method", "POST"}, {"bodyBase64", base64_encode(body)}}));
    ASSERT_EQ(answer.at("status"), 200) << answer.dump().substr(0, 200);
    const Bytes echoed = body_of(answer);
    const Json echo = Json::parse(echoed.begin(), echoed.end());
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(body.data(), body.size(), digest);
    std::string hex;
    for (unsigned char d : digest)
        hex += "0123456789abcdef"[d >> 4], hex += "0123456789abcdef"[d & 15];
    EXPECT_EQ(echo.at("bodyLength"), kMaxRequestBody);
    EXPECT_EQ(echo.at("bodySha256"), hex);
}

struct SizeCase {
    const char* name;
    Json reply;
    std::size_t expected; // 0: refused as too large
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class AnswerSizeTest : public HostProxyTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(AnswerSizeTest, AnswerAtTheLimitPassesAndOneByteMoreFails) {
    const Reply r = request(shaped(GetParam().reply));
    if (GetParam().expected == 0) {
        EXPECT_EQ(error_of(r), "Desktop room response is too large");
        return;
    }
    ASSERT_EQ(error_of(r), "");
    EXPECT_EQ(body_of(json_of(r)).size(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, AnswerSizeTest,
    ::testing::Values(
        SizeCase{"Declared", {{"size", kMaxResponseBody}}, kMaxResponseBody},
        SizeCase{"Chunked", {{"size", kMaxResponseBody}, {"chunked", true}}, kMaxResponseBody},
        SizeCase{"DeclaredOver", {{"size", kMaxResponseBody + 1}}, 0},
        SizeCase{"ChunkedOver", {{"size", kMaxResponseBody + 1}, {"chunked", true}}, 0},
        SizeCase{"OnlyDeclaredOver", {{"declare", kMaxResponseBody + 1}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Answers whose framing is broken or whose declared length is out of bounds, written by the host
// byte for byte: none may reach the page as an answer.
struct FramingCase {
    const char* name;
    const char* raw;
    std::string error; // a whole text, or a prefix ending in ": "
};

void PrintTo(const FramingCase& c, std::ostream* os) {
    *os << c.name;
}

class AnswerFramingTest : public HostProxyTest,
                          public ::testing::WithParamInterface<FramingCase> {};

TEST_P(AnswerFramingTest, IsRefusedWithItsText) {
    const std::string text = error_of(request(shaped({{"raw", GetParam().raw}})));
    if (GetParam().error.ends_with(": "))
        EXPECT_TRUE(text.starts_with(GetParam().error)) << text;
    else
        EXPECT_EQ(text, GetParam().error);
}

const std::string kResponseFailed = "Desktop room response failed: ";

INSTANTIATE_TEST_SUITE_P(
    Refused, AnswerFramingTest,
    ::testing::Values(
        FramingCase{"LengthBeyondSixtyFourBits",
                    "HTTP/1.1 200 OK\r\ncontent-length: 99999999999999999999\r\n\r\nvv",
                    "Desktop room response is too large"},
        FramingCase{"LengthNotANumber", "HTTP/1.1 200 OK\r\ncontent-length: 2x\r\n\r\nvv",
                    kResponseFailed},
        FramingCase{"NegativeLength", "HTTP/1.1 200 OK\r\ncontent-length: -1\r\n\r\nvv",
                    kResponseFailed},
        FramingCase{"TwoLengths",
                    "HTTP/1.1 200 OK\r\ncontent-length: 2\r\ncontent-length: 3\r\n\r\nvvv",
                    kResponseFailed},
        FramingCase{"CutShort", "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nvv", kResponseFailed},
        FramingCase{"NoStatusLine", "hello\r\n\r\n", "Desktop room request failed: "}),
    [](const auto& info) { return std::string(info.param.name); });

// An answer without a declared length runs to the end of the connection; a length given twice
// with one value is one length.
TEST_F(HostProxyTest, AnswerWithoutALengthRunsToTheEndAndARepeatedLengthIsOne) {
    const Json open = json_of(request(shaped({{"raw", "HTTP/1.1 200 OK\r\n\r\nvvv"}})));
    EXPECT_EQ(open.at("headers"), Json::object());
    EXPECT_EQ(body_of(open), Bytes(3, 'v'));
    const Json twice =
        json_of(request(shaped({{"raw", "HTTP/1.1 200 OK\r\ncontent-length: 2, 2\r\n\r\nvvv"}})));
    EXPECT_EQ(twice.at("headers").at("content-length"), "2, 2");
    EXPECT_EQ(body_of(twice), Bytes(2, 'v'));
}

TEST_F(HostProxyTest, RedirectIsAnsweredNotFollowed) {
    const Json answer = json_of(request(shaped({{"redirect", true}})));
    EXPECT_EQ(answer.at("status"), 302);
    EXPECT_EQ(answer.at("headers").count("location"), 0u);
}

TEST_F(HostProxyTest, RepeatedHeadersPassTheirFirstValueAndUnprintableOnesAreLeftOut) {
    const Json answer = json_of(request(shaped({{"repeat", true}, {"status", 503}, {"size", 3}})));
    EXPECT_EQ(answer.at("status"), 503);
    EXPECT_EQ(answer.at("headers"), Json::parse(R"({"content-type":"application/octet-stream",
        "content-length":"3","x-content-sha256":"one","retry-after":"5"})"));
    const Json bad = json_of(request(shaped({{"badType", true}})));
    EXPECT_EQ(bad.at("headers"), Json::parse(R"({"content-length":"0"})"));
}

TEST_F(HostProxyTest, TimeLimitBeforeAndDuringTheAnswer) {
    EXPECT_TRUE(error_of(request(shaped({{"delayMs", 3000}}, 200)))
                    .starts_with("Desktop room request failed: "));
    EXPECT_TRUE(error_of(request(shaped({{"stallMs", 3000}, {"size", 10}}, 300)))
                    .starts_with("Desktop room response failed: "));
}

// All exchanges' time limits share one timer: a short limit that comes while a long one waits
// still ends its exchange (the host would answer only after 20 s), and the long one waits on.
TEST_F(HostProxyTest, AShortTimeLimitAfterALongOneEndsItsExchangeFirst) {
    auto held = send_request(shaped({{"hold", true}}, 35000));
    auto one_held = shaped_exchange({{"heldCount", 1}});
    ASSERT_TRUE(one_held) << one_held.error();
    EXPECT_EQ(error_of(request(shaped({{"delayMs", 20000}}, 300))),
              "Desktop room request failed: timed out after 300 ms");
    EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the held request ended with the short one";
    auto released = shaped_exchange({{"release", true}});
    ASSERT_TRUE(released) << released.error();
    EXPECT_EQ(json_of(held.get()).at("status"), 200);
}

// 32 requests wait for a host that holds them unanswered: the 33rd is refused at once, and the
// waiting exchanges hold no thread, so that every thread of the blocking pool can run a job at the
// same time. Once they end, a new request is accepted again.
TEST_F(HostProxyTest, ThirtyTwoWaitingRequestsHoldNoThreadAndTheThirtyThirdIsRefused) {
    std::vector<std::future<Reply>> waiting;
    for (std::size_t i = 0; i < kMaxInFlight; ++i)
        waiting.push_back(send_request(shaped({{"hold", true}}, testing::patience().count())));
    // The stand-in answers this once it holds all of them.
    auto all_held = shaped_exchange({{"heldCount", kMaxInFlight}});
    ASSERT_TRUE(all_held) << all_held.error();
    EXPECT_EQ(host_->in_flight->load(), kMaxInFlight);
    const Json health{{"path", "/healthz"}, {"method", "GET"}};
    EXPECT_EQ(error_of(request(health)), "Too many desktop room requests");

    // Jobs that each wait until all of them run; shared, as jobs not run yet outlive the test
    // when it fails.
    struct Jobs {
        std::mutex mutex;
        std::condition_variable changed;
        unsigned running = 0;
        bool release = false;
    };
    const unsigned pool_threads = harness_.runtime().blocking_thread_count();
    auto jobs = std::make_shared<Jobs>();
    for (unsigned i = 0; i < pool_threads; ++i) {
        harness_.app().runtime().detach_blocking([jobs] {
            std::unique_lock lock(jobs->mutex);
            ++jobs->running;
            jobs->changed.notify_all();
            jobs->changed.wait(lock, [&] { return jobs->release; });
        });
    }
    {
        std::unique_lock lock(jobs->mutex);
        EXPECT_TRUE(jobs->changed.wait_for(lock, testing::patience(),
                                           [&] { return jobs->running == pool_threads; }))
            << "only " << jobs->running << " pool threads were free";
        jobs->release = true;
        jobs->changed.notify_all();
    }
    for (auto& w : waiting)
        EXPECT_EQ(w.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "a held request was answered before its release";

    auto released = shaped_exchange({{"release", true}});
    ASSERT_TRUE(released) << released.error();
    for (auto& w : waiting) {
        ASSERT_EQ(w.wait_for(testing::patience()), std::future_status::ready);
        EXPECT_EQ(json_of(w.get()).at("status"), 200);
    }
    EXPECT_EQ(host_->in_flight->load(), 0u);
    EXPECT_EQ(json_of(request(health)).at("status"), 200);
}

TEST_F(HostProxyTest, RefusedRequestsNeverReachTheHostOrTheCounter) {
    EXPECT_EQ(error_of(request(Json{{"path", "/admin"}, {"method", "GET"}})), kUnsupportedPathText);
    EXPECT_EQ(host_->in_flight->load(), 0u);
}

using HostGoneTest = DeskHostFixture;

// A blocking pool of two threads: the start's lane takes one of them.
class StartingHostTest : public DeskHostFixture {
protected:
    StartingHostTest() : DeskHostFixture("app.thevexil", 2) {}
};

// A start holds the slot lock while it waits for the ready line. Requests that arrive meanwhile
// wait for its end without holding up the runtime's workers or the blocking pool, so that other
// commands still answer; then they see its outcome.
TEST_F(StartingHostTest, RequestsDuringAStartWaitForItAndHoldUpNoOtherCommand) {
    harness_.table().add("other_task", Runs::worker, [](Invocation&) -> Next {
        return Work([] { return Reply(Json("answered")); });
    });
    harness_.table().add("other_job", Runs::pool, [](Invocation&) -> Next {
        return Work([] { return Reply(Json("answered")); });
    });
    // The host says nothing until the test releases it; then it ends, and so does the start.
    set_mode("silent-until-release");
    build_.times.stop_grace = std::chrono::milliseconds(300);
    auto starting = std::async(std::launch::async, [&] { return start(); });
    const ReleaseFile release(data_dir() / "release");
    ASSERT_TRUE(testing::eventually([&] { return !desk_host_state_try_lock(*host_); }))
        << "the start never took the slot lock";

    // More requests than the runtime has workers, and than its blocking pool has threads.
    const unsigned requests =
        std::max(harness_.runtime().worker_count(), harness_.runtime().blocking_thread_count()) + 4;
    std::vector<std::future<Reply>> waiting;
    for (unsigned i = 0; i < requests; ++i)
        waiting.push_back(send_request(Json{{"path", "/healthz"}, {"method", "GET"}}));
    EXPECT_EQ(json_of(harness_.call("other_task")), "answered");
    EXPECT_EQ(json_of(harness_.call("other_job")), "answered");
    EXPECT_EQ(starting.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the other command answered only after the start";
    for (auto& w : waiting)
        EXPECT_EQ(w.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    release.now();
    EXPECT_EQ(error_of(starting.get()), kNoReadinessText);
    for (auto& w : waiting) {
        ASSERT_EQ(w.wait_for(testing::patience()), std::future_status::ready);
        EXPECT_EQ(error_of(w.get()), "Desktop host is not running");
    }
    EXPECT_EQ(host_->in_flight->load(), 0u);
}

// Bodies of a few bytes and of more than 64 KiB of text meet the same checks in the same order.
TEST_F(HostGoneTest, LongBodiesMeetTheSameChecksInTheSameOrder) {
    const std::string valid(65536 + 4, 'A');
    std::string invalid = valid;
    invalid.back() = '*';
    struct Case {
        const char* method;
        const char* path;
        const std::string* body;
        std::string_view expected;
    };
    for (const Case& c : {Case{"POST", "/admin", &invalid, kUnsupportedPathText},
                          Case{"GET", "/healthz", &invalid, "Invalid desktop room body"},
                          Case{"GET", "/healthz", &valid, "GET room requests cannot carry a body"},
                          Case{"POST", "/api/join", &valid, "Desktop host is not running"}}) {
        for (const std::size_t length : {std::size_t{8}, c.body->size()}) {
            const Json r{{"path", c.path},
                         {"method", c.method},
                         {"bodyBase64", c.body->substr(c.body->size() - length)}};
            EXPECT_EQ(error_of(request(r)), c.expected)
                << c.method << " " << c.path << " " << length;
        }
    }
}

// Other work may hold every thread of the blocking pool; a long body's checks still answer
// without waiting for one of them.
TEST_F(HostGoneTest, LongBodiesAreCheckedWhileTheBlockingPoolIsBusy) {
    const unsigned pool_threads = harness_.runtime().blocking_thread_count();
    struct Release {
        std::promise<void> signal;
        ~Release() { signal.set_value(); } // on every way out, or the harness never stops
    } release;
    std::shared_future<void> released = release.signal.get_future().share();
    std::atomic<unsigned> busy{0};
    for (unsigned i = 0; i < pool_threads; ++i) {
        harness_.app().runtime().detach_blocking([released, &busy] {
            ++busy;
            released.wait();
        });
    }
    ASSERT_TRUE(testing::eventually([&] { return busy.load() == pool_threads; }));

    const std::string body(65536 + 4, 'A');
    auto answer =
        send_request(Json{{"path", "/api/join"}, {"method", "POST"}, {"bodyBase64", body}});
    ASSERT_EQ(answer.wait_for(testing::patience()), std::future_status::ready)
        << "the checks waited for the blocking pool";
    EXPECT_EQ(error_of(answer.get()), "Desktop host is not running");
}

TEST_F(HostGoneTest, NotRunningThenStoppedThenNotRunning) {
    const Json health{{"path", "/healthz"}, {"method", "GET"}};
    EXPECT_EQ(error_of(request(health)), "Desktop host is not running");
    set_mode("die-after-ready");
    build_.times.watch = std::chrono::hours(1);
    ASSERT_EQ(json_of(start()).value("running", false), true);
    ASSERT_TRUE(testing::wait_ended(host_pid(), testing::patience_deadline()));
    EXPECT_EQ(error_of(request(health)), "Desktop host stopped");
    EXPECT_EQ(error_of(request(health)), "Desktop host is not running");
}

} // namespace
} // namespace vexil::deskhost
