/*
 * Decides whether a page may call a command and collects the scopes that come with the call.
 * AccessChecker turns the router's arguments into a CallSite and runs check_access, which takes
 * the grants from matching_grants and then looks up their scope keys. Admissions and scope lists
 * hold pointers into the AccessControl, so it must outlive them and stay unchanged.
 */
#include "framework/access_check.hpp"

#include <algorithm>
#include <memory>

namespace vexil {

namespace {

bool any_match(const std::vector<TextGlob>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const TextGlob& g) { return g.matches(label); });
}

// A local grant ignores the URL; a remote grant needs both a remote page and a URL that matches
// its pattern.
bool context_fits(const ExecutionContext& context, const CallSite& call) {
    if (std::holds_alternative<LocalPage>(context)) return call.page == PageKind::local;
    return call.page == PageKind::remote &&
           std::get<RemotePage>(context).url.matches(call.page_url);
}

// The command scope a grant names, or null.
const AccessScope* command_scope(const AccessControl& acl, const CommandGrant& grant) {
    if (!grant.scope_key) return nullptr;
    // A key with no entry in command_scopes gives null, just like a grant without a key, and
    // callers skip both.
    auto s = acl.command_scopes.find(*grant.scope_key);
    return s == acl.command_scopes.end() ? nullptr : &s->second;
}

const AccessScope* global_scope(const AccessControl& acl, std::string_view command) {
    auto s = acl.global_scopes.find(plugin_of(command));
    return s == acl.global_scopes.end() ? nullptr : &s->second;
}

} // namespace

std::string_view plugin_of(std::string_view command) {
    constexpr std::string_view prefix = "plugin:";
    if (!command.starts_with(prefix)) return {};
    command.remove_prefix(prefix.size());
    const auto bar = command.find('|');
    // Without the bar there is no plugin part: "plugin:fs" gives an empty name.
    return bar == std::string_view::npos ? std::string_view() : command.substr(0, bar);
}

std::vector<const CommandGrant*> matching_grants(const AccessControl& acl, const CallSite& call) {
    std::vector<const CommandGrant*> out;
    // One entry under the command's name is enough to yield no grants; the windows and contexts of
    // the denied entries are not looked at.
    if (acl.denied.find(call.command) != acl.denied.end()) return out;
    const auto it = acl.allowed.find(call.command);
    if (it == acl.allowed.end()) return out;
    for (const CommandGrant& g : it->second) {
        if (!context_fits(g.context, call)) continue;
        // Either label is enough: a grant whose webviews match counts even when its windows do
        // not.
        if (any_match(g.webviews, call.webview_label) || any_match(g.windows, call.window_label))
            out.push_back(&g);
    }
    return out;
}

Result<Admission> check_access(const AccessControl& acl, const CallSite& call) {
    Admission admission;
    admission.grants = matching_grants(acl, call);
    if (admission.grants.empty()) {
        if (call.command.starts_with("plugin:") || call.page == PageKind::remote)
            return error(not_allowed_text(call.command));
        return admission;
    }
    // Grants that share a key add the same scope once each, so repeats are possible.
    for (const CommandGrant* g : admission.grants)
        if (const AccessScope* s = command_scope(acl, *g)) admission.command_scopes.push_back(s);
    admission.global_scope = global_scope(acl, call.command);
    return admission;
}

// Takes no call site: windows, page kind and the denied table play no part in this list.
std::vector<const AccessScope*> scopes_of(const AccessControl& acl, std::string_view command) {
    std::vector<const AccessScope*> out;
    if (auto it = acl.allowed.find(command); it != acl.allowed.end())
        for (const CommandGrant& g : it->second)
            if (const AccessScope* s = command_scope(acl, g)) out.push_back(s);
    if (const AccessScope* s = global_scope(acl, command)) out.push_back(s);
    return out;
}

AccessChecker::AccessChecker(AccessControl acl, std::vector<std::string> exempt)
    : acl_(std::move(acl)), exempt_(std::move(exempt)) {}

Status AccessChecker::check(std::string_view command, const CallSource& source) const {
    if (std::find(exempt_.begin(), exempt_.end(), command) != exempt_.end()) return {};
    const CallSite call{command, source.window_label, source.webview_label, source.page_url,
                        source.local ? PageKind::local : PageKind::remote};
    // Only the verdict leaves this function; the admission with its scopes is dropped.
    auto r = check_access(acl_, call);
    if (!r) return fail(r);
    return {};
}

AccessCheck make_access_check(AccessControl acl) {
    // Copies of the hook share this one checker, which lives as long as the last of them.
    auto checker = std::make_shared<const AccessChecker>(std::move(acl));
    return [checker](std::string_view command, const CallSource& source) {
        return checker->check(command, source);
    };
}

} // namespace vexil
