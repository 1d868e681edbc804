/*
 * Parses policy text into an ordered list of directives, extends single directives in place, and
 * writes the list back as text. Order is kept throughout and repeated names are not merged;
 * extend_directive() changes the first directive with a matching name.
 */
#include "config/content_policy.hpp"

#include <algorithm>

namespace vexil::config {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_space(text[i]))
            ++i;
        // Trailing white space leaves start at the end of the text; the test keeps that from
        // becoming an empty word.
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

} // namespace

ContentPolicy parse_content_policy(std::string_view text) {
    ContentPolicy policy;
    while (!text.empty()) {
        const std::size_t semicolon = text.find(';');
        // Without a semicolon the count is npos, so substr takes the whole rest and the next line
        // empties text, which ends the loop. "a b;; c" gives a with source b, then a blank piece
        // that is skipped, then c.
        auto words = split_words(text.substr(0, semicolon));
        text =
            semicolon == std::string_view::npos ? std::string_view{} : text.substr(semicolon + 1);
        if (words.empty()) continue;
        PolicyDirective directive{std::move(words.front()), {}};
        directive.sources.assign(std::make_move_iterator(words.begin() + 1),
                                 std::make_move_iterator(words.end()));
        policy.push_back(std::move(directive));
    }
    return policy;
}

std::string content_policy_text(const ContentPolicy& policy) {
    std::string out;
    for (const auto& directive : policy) {
        if (!out.empty()) out += "; ";
        out += directive.name;
        for (const auto& source : directive.sources) {
            out += ' ';
            out += source;
        }
    }
    return out;
}

void extend_directive(ContentPolicy& policy, std::string_view name,
                      const std::vector<std::string>& nonces,
                      const std::vector<std::string_view>& hashes) {
    // An early return matters here: adding an empty directive would stop browsers from falling
    // back to default-src for that kind of resource.
    if (nonces.empty() && hashes.empty()) return;
    auto it = std::find_if(policy.begin(), policy.end(),
                           [&](const PolicyDirective& d) { return d.name == name; });
    if (it == policy.end())
        it = policy.insert(policy.end(), PolicyDirective{std::string(name), {}});
    auto& sources = it->sources;
    // A newly added directive replaces the default-src fallback, so without this source the
    // application's own files would no longer be allowed by it.
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end())
        sources.emplace_back("'self'");
    for (const auto& nonce : nonces)
        sources.push_back("'nonce-" + nonce + "'");
    sources.insert(sources.end(), hashes.begin(), hashes.end());
}

} // namespace vexil::config
