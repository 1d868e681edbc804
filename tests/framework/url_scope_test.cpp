/*
 * Checks which addresses a UrlScope admits and in what form it hands them back. The table runs
 * against the scopes of the application's own access list, so a change to that list shows up here.
 * The last test builds a scope by hand to settle what happens when an allow and a deny pattern
 * both match.
 */
#include "config/access_list.hpp"
#include "framework/url_scope.hpp"

#include <gtest/gtest.h>
#include <ostream>

namespace vexil {
namespace {

using config::build_access_control;

struct UrlCase {
    const char* name;
    const char* url;
    const char* opened; // null when refused
};

// GoogleTest finds this by argument-dependent lookup and shows the address in a failure instead of
// the struct's raw bytes.
void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << c.url;
}

class OpenerScope : public ::testing::TestWithParam<UrlCase> {};

// The scopes the opener's open_url receives: its command scope and the opener's global scope.
TEST_P(OpenerScope, AllowsMailTelephoneAndWebLinksOnly) {
    const AccessControl acl = build_access_control();
    // The scope is built from pointers into acl, so acl is a named local that outlives it.
    const UrlScope scope({&acl.command_scopes.at(1), &acl.global_scopes.at("opener")});
    const auto r = scope.admit(GetParam().url);
    if (GetParam().opened == nullptr) {
        EXPECT_FALSE(r.has_value()) << *r;
    } else {
        // Stops the test here, because the next line reads the value.
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, GetParam().opened);
    }
}

// Admitted addresses come back normalised: the scheme in lower case but the host as typed, outer
// space trimmed, an inner newline dropped, a space in the query as "%20". Without its newline
// "java\nscript:" is a plain "javascript:" address, so it is refused like one.
INSTANTIATE_TEST_SUITE_P(
    Urls, OpenerScope,
    ::testing::Values(UrlCase{"mailto", "mailto:someone@example.com", "mailto:someone@example.com"},
                      UrlCase{"tel", "tel:+15551234567", "tel:+15551234567"},
                      UrlCase{"https", "https://example.com/a?b#c", "https://example.com/a?b#c"},
                      UrlCase{"http", "http://example.com", "http://example.com"},
                      UrlCase{"upper_case_scheme", "HTTPS://Example.com", "https://Example.com"},
                      UrlCase{"surrounding_space", "  https://example.com\n",
                              "https://example.com"},
                      UrlCase{"file", "file:///etc/passwd", nullptr},
                      UrlCase{"javascript", "javascript:alert(1)", nullptr},
                      UrlCase{"data", "data:text/html,<b>x</b>", nullptr},
                      UrlCase{"ftp", "ftp://example.com/", nullptr},
                      UrlCase{"own_scheme", "thevexil://open", nullptr},
                      UrlCase{"https_without_slashes", "https:example.com", nullptr},
                      UrlCase{"inner_newline", "https://exa\nmple.com", "https://example.com"},
                      UrlCase{"inner_space", "mailto:a@example.com?subject=a b",
                              "mailto:a@example.com?subject=a%20b"},
                      UrlCase{"newline_in_scheme", "java\nscript:alert(1)", nullptr},
                      UrlCase{"no_scheme", "example.com", nullptr},
                      UrlCase{"leading_colon", ":https://x", nullptr},
                      UrlCase{"empty", "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UrlScope, DenyWins) {
    AccessScope s;
    s.allow.push_back(Json{{"url", "https://*"}});
    s.deny.push_back(Json{{"url", "https://*.example.com/*"}});
    const UrlScope scope({&s});
    EXPECT_TRUE(scope.admit("https://example.org/").has_value());
    EXPECT_FALSE(scope.admit("https://evil.example.com/x").has_value());
}

} // namespace
} // namespace vexil
