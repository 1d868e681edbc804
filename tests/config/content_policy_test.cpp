/*
 * Checks that policy text is parsed into an ordered list of directives, extended in place and
 * written back in one normal form.
 */
#include "config/content_policy.hpp"

#include <gtest/gtest.h>

namespace vexil::config {
namespace {

TEST(ContentPolicyTest, ParsesDirectivesAndWritesThemBackInOneForm) {
    // Runs of spaces and tabs separate sources, and empty pieces between semicolons are dropped. A
    // directive without sources is kept.
    const ContentPolicy policy = parse_content_policy(
        "  default-src 'self' ;script-src  'self'\tblob: ;; upgrade-insecure-requests;");
    const ContentPolicy expected = {{"default-src", {"'self'"}},
                                    {"script-src", {"'self'", "blob:"}},
                                    {"upgrade-insecure-requests", {}}};
    EXPECT_EQ(policy, expected);
    EXPECT_EQ(content_policy_text(policy),
              "default-src 'self'; script-src 'self' blob:; upgrade-insecure-requests");
    EXPECT_TRUE(parse_content_policy("").empty());
}

TEST(ContentPolicyTest, ExtendingAddsSelfOnceThenNoncesThenHashes) {
    ContentPolicy policy = parse_content_policy("script-src blob: 'self'; style-src blob:");
    // 'self' is already present here, so it is not added again and keeps its place after blob:.
    extend_directive(policy, "script-src", {"1", "2"}, {"'sha256-a'"});
    extend_directive(policy, "style-src", {}, {"'sha256-b'"});
    // An absent directive is appended at the end of the policy, starting with 'self'.
    extend_directive(policy, "worker-src", {"3"}, {});
    EXPECT_EQ(content_policy_text(policy), "script-src blob: 'self' 'nonce-1' 'nonce-2' "
                                           "'sha256-a'; style-src blob: 'self' 'sha256-b'; "
                                           "worker-src 'self' 'nonce-3'");
}

TEST(ContentPolicyTest, NothingToAddLeavesThePolicyAlone) {
    ContentPolicy policy = parse_content_policy("default-src 'none'");
    // Without nonces or hashes not even 'self' is added, so no script-src appears.
    extend_directive(policy, "script-src", {}, {});
    EXPECT_EQ(content_policy_text(policy), "default-src 'none'");
}

} // namespace
} // namespace vexil::config
