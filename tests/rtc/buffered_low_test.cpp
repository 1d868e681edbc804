#include "rtc/buffered_low.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexil::rtc {
namespace {

// One thing that happens to a channel, with the amount that the stack buffers right after it.
struct Step {
    enum Op {
        send,       // a send of n bytes that the stack takes
        quick_send, // the same, but its bytes leave before the stack's send call returns
        refused,    // a send of n bytes that the stack refuses and lets go at once
        drain,      // n bytes of an earlier send leave
        threshold,  // the threshold becomes n
        // A check reads the amount (`amount`, as it was then), and before it decides, a send of
        // n bytes is taken: the reading cannot tell whether it saw that send.
        raced_send,
    } op;
    std::uint64_t n;
    std::uint64_t amount;
};

// Runs the steps as the channel makes the calls; one character per step: '!' where
// "bufferedlow" is reported, '-' where not.
std::string reports(const std::vector<Step>& steps) {
    BufferedLow low;
    // A check as the channel makes it: the count of rises first, then the amount.
    const auto check = [&low](std::uint64_t amount) { return low.due(amount, low.rises()); };
    std::string out;
    for (const Step& s : steps) {
        bool report = false;
        switch (s.op) {
        case Step::send: {
            const bool rises = low.sending(s.n);
            low.sent(rises);
            report = check(s.amount);
            break;
        }
        case Step::quick_send: {
            const bool rises = low.sending(s.n);
            low.released(s.n);
            report = check(s.amount);
            low.sent(rises);
            report = check(s.amount) || report;
            break;
        }
        case Step::refused:
            low.sending(s.n);
            low.released(s.n);
            report = check(s.amount);
            break;
        case Step::drain:
            low.released(s.n);
            report = check(s.amount);
            break;
        case Step::threshold: low.set_threshold(s.n, s.amount, low.rises()); break;
        case Step::raced_send: {
            const std::uint64_t seen = low.rises();
            low.sent(low.sending(s.n));
            report = low.due(s.amount, seen);
            break;
        }
        }
        out += report ? '!' : '-';
    }
    return out;
}

struct LowCase {
    const char* name;
    std::vector<Step> steps;
    const char* expected;
};

void PrintTo(const LowCase& c, std::ostream* os) {
    *os << c.name;
}

class BufferedLowRule : public ::testing::TestWithParam<LowCase> {};

TEST_P(BufferedLowRule, ReportsEachFallFromAboveTheThresholdOnce) {
    EXPECT_EQ(reports(GetParam().steps), GetParam().expected);
}

using S = Step;

INSTANTIATE_TEST_SUITE_P(
    Cases, BufferedLowRule,
    ::testing::Values(
        // At threshold 0 every message that leaves is a fall, also one that left before the
        // send call returned.
        LowCase{"EachMessageAtThresholdZero",
                {{S::send, 1, 1}, {S::drain, 1, 0}, {S::send, 1, 1}, {S::drain, 1, 0}},
                "-!-!"},
        LowCase{
            "DrainedBeforeTheSendReturned", {{S::quick_send, 1, 0}, {S::quick_send, 5, 0}}, "!!"},
        // Nothing rises: no empty send, no send that stays at the threshold, no refused one.
        LowCase{"EmptySends", {{S::send, 0, 0}, {S::quick_send, 0, 0}}, "--"},
        LowCase{"AtTheThreshold",
                {{S::threshold, 1000, 0}, {S::send, 1000, 1000}, {S::drain, 1000, 0}},
                "---"},
        LowCase{"Refused", {{S::refused, 10, 0}, {S::send, 0, 0}}, "--"},
        LowCase{"OneByteAbove",
                {{S::threshold, 1000, 0}, {S::send, 1001, 1001}, {S::drain, 1001, 0}},
                "--!"},
        // One fall for the sends it covers, at the message that brings the amount down.
        LowCase{"OneFallForSeveralSends",
                {{S::threshold, 100, 0},
                 {S::send, 150, 150},
                 {S::send, 150, 300},
                 {S::drain, 150, 150},
                 {S::drain, 150, 0}},
                "----!"},
        // Sends at the threshold each, above it together.
        LowCase{"AboveOnlyTogether",
                {{S::threshold, 100, 0},
                 {S::send, 80, 80},
                 {S::send, 80, 160},
                 {S::drain, 80, 80},
                 {S::drain, 80, 0}},
                "---!-"},
        // A threshold raised above the amount leaves no fall to report; one lowered below it
        // makes one.
        LowCase{"RaisedAboveTheAmount",
                {{S::send, 500, 500}, {S::threshold, 1000, 500}, {S::drain, 500, 0}},
                "---"},
        LowCase{"LoweredBelowTheAmount",
                {{S::threshold, 1000, 0},
                 {S::send, 500, 500},
                 {S::threshold, 0, 500},
                 {S::drain, 500, 0}},
                "---!"},
        // The stack's amount falls before the bytes are released: reported at the fall.
        LowCase{"StackAheadOfTheRelease",
                {{S::send, 10, 10}, {S::drain, 0, 0}, {S::drain, 10, 0}},
                "-!-"},
        // A reading taken before a send rose is no fall of that send: its own fall is reported
        // when it comes, and a fall the reading did see is reported as well.
        LowCase{"ARiseAfterTheReadingWaitsForItsOwnFall",
                {{S::raced_send, 1, 0}, {S::drain, 1, 0}},
                "-!"},
        LowCase{"AFallSeenBeforeARaceIsReportedAndTheRaceLater",
                {{S::send, 1, 1}, {S::raced_send, 1, 0}, {S::drain, 1, 0}},
                "-!!"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vexil::rtc
