// Content security policies as lists of directives: the configured policy of the application
// context is written from one, and each page of the application origin goes out with the
// configured one extended by its nonces and hashes. Thread-safe (values only).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexil::config {

struct PolicyDirective {
    std::string name;
    std::vector<std::string> sources;

    friend bool operator==(const PolicyDirective&, const PolicyDirective&) = default;
};

using ContentPolicy = std::vector<PolicyDirective>;

// Splits text at ";" into directives, each a name followed by sources separated by white space;
// empty directives are dropped.
ContentPolicy parse_content_policy(std::string_view text);

// Each directive as its name, a space and its sources separated by single spaces (a directive
// without sources is its name alone); the directives joined by "; ".
std::string content_policy_text(const ContentPolicy& policy);

// When nonces or hashes is not empty: takes the directive called name (appended empty when
// the policy lacks it), appends "'self'" unless it is there, then "'nonce-" + nonce + "'" for each
// nonce in order, then the hash sources in order. Otherwise the policy is left as it is.
void extend_directive(ContentPolicy& policy, std::string_view name,
                      const std::vector<std::string>& nonces,
                      const std::vector<std::string_view>& hashes);

} // namespace vexil::config
