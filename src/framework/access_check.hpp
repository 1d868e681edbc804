// The check that the framework runs before every command a page calls: the lookup of the
// command's grants by window and web-view label and by the kind of the calling page (which the
// bridge decides, once, when the call arrives), the refusal text, and the scopes that come with an
// allowed call. Pure functions over the immutable access list; thread-safe.
#pragma once

#include "base/result.hpp"
#include "framework/access_control.hpp"
#include "framework/ipc_router.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vexil {

// Local: a page of the application origin (CallSource::local); remote: any other.
enum class PageKind { local, remote };

struct CallSite {
    std::string_view command;
    std::string_view window_label;
    std::string_view webview_label;
    std::string_view page_url;
    PageKind page = PageKind::remote;
};

// What an admitted call receives. A program command from a local page is not looked up, so its
// admission holds no grant.
struct Admission {
    std::vector<const CommandGrant*> grants;
    std::vector<const AccessScope*> command_scopes;
    const AccessScope* global_scope = nullptr;
};

// The plugin part of a framework command's name ("fs" for "plugin:fs|read_file"); empty for a
// name that is not of that form.
std::string_view plugin_of(std::string_view command);

// The matching grants of the command, in table order; empty when it is denied or has none.
std::vector<const CommandGrant*> matching_grants(const AccessControl& acl, const CallSite& call);

// The whole check: a call without a matching grant is refused with not_allowed_text when it is
// a framework command ("plugin:…") or comes from a remote page; otherwise it is admitted with
// the command scopes of its grants' keys and its plugin's global scope.
Result<Admission> check_access(const AccessControl& acl, const CallSite& call);

// Every scope that an admitted call of the command can receive: the command scopes named by all
// its grants' keys, in grant order, then its plugin's global scope. A plugin whose every grant
// carries the same windows and page kind (as here) acts within exactly these.
std::vector<const AccessScope*> scopes_of(const AccessControl& acl, std::string_view command);

// The access list in the shape the framework's access hook calls: one web view per window, so
// the web-view label is the window label. Names in exempt (the framework's internal commands,
// such as its channel fetch) are never checked.
class AccessChecker {
public:
    explicit AccessChecker(AccessControl acl, std::vector<std::string> exempt = {});

    Status check(std::string_view command, const CallSource& source) const;
    const AccessControl& tables() const { return acl_; }

private:
    AccessControl acl_;
    std::vector<std::string> exempt_;
};

// The router's access hook for this access list (an AccessChecker that the hook shares).
AccessCheck make_access_check(AccessControl acl);

} // namespace vexil
