/*
 * Calls the opener's two commands through the harness and checks what reaches the desktop, which
 * is replaced by two recording lists. Each test first installs the commands with the scopes it
 * wants. A call then either adds to a list or answers with an error and leaves both lists as they
 * were.
 */
#include "plugins/opener_commands.hpp"

#include "config/access_list.hpp"
#include "framework/access_check.hpp"

#include "plugin_home.hpp"

namespace vexil::plugins {
namespace {

using namespace vexil::testing;

// The opener with the program's access list, and a desktop that only records what it is given.
class OpenerCommands : public PluginHome {
protected:
    // Has to run before the first call, since the constructor registers nothing. The URL scope and
    // the path scope are built from the same entries, and the tests keep the owner of those
    // entries alive as a local while they make calls.
    void install(const std::vector<const AccessScope*>& scopes) {
        add_opener_commands(
            harness_.table(), std::make_shared<const UrlScope>(scopes),
            std::make_shared<const FsScope>(scopes, scope_folders(harness_.app().paths())),
            Opener{[this](const std::string& url) {
                       opened_.push_back(url);
                       return Status();
                   },
                   [this](const std::string& path) {
                       revealed_.push_back(path);
                       return Status();
                   }});
    }

    std::vector<std::string> opened_;
    std::vector<std::string> revealed_;
};

TEST_F(OpenerCommands, OpensOnlyWhatTheScopesAllow) {
    const AccessControl acl = config::build_access_control();
    install(scopes_of(acl, "plugin:opener|open_url"));
    struct Case {
        const char* url;
        const char* opened; // nullptr: refused
    };
    // An allowed address is handed on in its parsed form: the space becomes %20 and HTTP becomes
    // lower case. A refusal quotes the text exactly as the caller sent it.
    const Case cases[] = {
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"tel:+15551234", "tel:+15551234"},
        {"https://example.com/a b", "https://example.com/a%20b"},
        {"HTTP://example.com/", "http://example.com/"},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"ftp://example.com/", nullptr},
        {"/etc/passwd", nullptr},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so the comparison below sees this case's address alone.
        opened_.clear();
        const Reply r = harness_.call("plugin:opener|open_url", {{"url", c.url}});
        if (c.opened != nullptr) {
            EXPECT_TRUE(answered_null(r)) << c.url << ": " << error_of(r);
            EXPECT_EQ(opened_, std::vector<std::string>{c.opened});
        } else {
            EXPECT_EQ(error_of(r), std::string("Not allowed to open url ") + c.url);
            EXPECT_TRUE(opened_.empty()) << c.url;
        }
    }
    EXPECT_EQ(error_of(harness_.call("plugin:opener|open_url",
                                     {{"url", "https://example.com/"}, {"with", "sh"}})),
              "opening with a chosen program is not supported");
    // The program's opener scopes hold no path entries: nothing is revealed.
    write(app_data() / "f.txt", "x");
    EXPECT_EQ(error_of(harness_.call("plugin:opener|reveal_item_in_dir",
                                     {{"paths", {(app_data() / "f.txt").string()}}})),
              "Not allowed to open path " + (app_data() / "f.txt").string());
    // The last case of the table is a refusal, so opened_ was already empty after the loop. This
    // therefore also shows that the call with a chosen program opened nothing.
    EXPECT_TRUE(opened_.empty() && revealed_.empty());
}

TEST_F(OpenerCommands, RevealsWhenEveryPathIsAllowed) {
    AccessScope scope;
    scope.allow = {Json{{"path", "$APPDATA/**"}}};
    // The file also matches the allow pattern above, so its refusal below shows that a deny entry
    // wins.
    scope.deny = {Json{{"path", "$APPDATA/private"}}};
    install({&scope});
    write(app_data() / "a.txt", "x");
    write(app_data() / "private", "x");
    ASSERT_TRUE(answered_null(harness_.call("plugin:opener|reveal_item_in_dir",
                                            {{"paths", {(app_data() / "a.txt").string()}}})));
    EXPECT_EQ(revealed_, std::vector<std::string>{(app_data() / "a.txt").string()});
    revealed_.clear();
    // The allowed a.txt comes first in the list and still is not revealed. All paths are checked
    // before the desktop is given any, so one refused path stops the whole call.
    EXPECT_EQ(
        error_of(harness_.call(
            "plugin:opener|reveal_item_in_dir",
            {{"paths", {(app_data() / "a.txt").string(), (app_data() / "private").string()}}})),
        "Not allowed to open path " + (app_data() / "private").string());
    EXPECT_TRUE(revealed_.empty());
}

} // namespace
} // namespace vexil::plugins
