/*
 * Exercises at_boundary, which runs a body under a name, writes a failure of that body to standard
 * error and hands its text to an optional answer callback. The tests capture standard error around
 * a call, then compare the captured text and what the callback received. They cover a body that
 * throws, a body that succeeds, a callback that throws itself, and a call without a callback.
 */
#include "base/boundary.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace vexil::testing {
namespace {

// noexcept does not evaluate its operand, so nothing runs here; the build stops if either form of
// the call could throw.
static_assert(noexcept(at_boundary("x", [] {})), "a C callback's guard lets nothing through");
static_assert(noexcept(at_boundary(
    "x", [] {}, [](const std::string&) {})));

struct Case {
    const char* name;
    void (*body)();
    std::string answer;   // the text the failure is answered with
    std::string reported; // the line on standard error
};

class AtBoundary : public ::testing::TestWithParam<Case> {};

TEST_P(AtBoundary, ReportsAndAnswersAFailureInsteadOfLettingItThrough) {
    // Stays empty unless the callback runs, so a failure that was never answered differs from one
    // answered with an empty text.
    std::optional<std::string> answered;
    ::testing::internal::CaptureStderr();
    at_boundary("drop", GetParam().body, [&](const std::string& text) { answered = text; });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), GetParam().reported);
    EXPECT_EQ(answered, GetParam().answer);
}

// The thrown 7 carries no message, so the text falls back to "drop failed". The report puts its
// own "drop failed: " before it, hence the doubled words.
INSTANTIATE_TEST_SUITE_P(Failures, AtBoundary,
                         ::testing::Values(Case{"Exception",
                                                [] { throw std::runtime_error("no paths"); },
                                                "no paths", "drop failed: no paths\n"},
                                           Case{"OtherThrownValue", [] { throw 7; }, "drop failed",
                                                "drop failed: drop failed\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AtBoundary, ASuccessIsNeitherAnsweredNorReported) {
    bool ran = false;
    bool answered = false;
    ::testing::internal::CaptureStderr();
    at_boundary(
        "drop", [&] { ran = true; }, [&](const std::string&) { answered = true; });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(ran);
    EXPECT_FALSE(answered);
}

TEST(AtBoundary, AnAnswerThatFailsIsReportedAndGoesNoFurther) {
    ::testing::internal::CaptureStderr();
    // Both the body and its answer throw. The first failure is reported with its text, the second
    // by a fixed line without "closed".
    at_boundary(
        "scheme request", [] { throw std::runtime_error("gone"); },
        [](const std::string&) { throw std::runtime_error("closed"); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "scheme request failed: gone\nscheme request: the failure could not be answered\n");
}

TEST(AtBoundary, WithoutAnAnswerTheFailureIsOnlyReported) {
    ::testing::internal::CaptureStderr();
    at_boundary("resolve", [] { throw std::runtime_error("bad record"); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "resolve failed: bad record\n");
}

} // namespace
} // namespace vexil::testing
