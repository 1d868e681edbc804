// Links that lead out of the application, in a real window with the opener plugin: the clicked
// ones go to the desktop's handler through the opener's script, and the window layer refuses to
// leave the application's origin or to open a web view, handing the address on instead. The
// desktop's handler is replaced by a stub that records what it is given.
#include "config/access_list.hpp"
#include "plugins/gtk/framework_plugins.hpp"
#include "support/gui_driver.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <mutex>
#include <string>
#include <vector>

namespace vexil::plugins {
namespace {

using testing::GuiDriver;

constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"></head><body>
<a id="same" href="/second.html">same</a>
<a id="http" href="http://127.0.0.1:1/plain">http</a>
<a id="https" href="https://127.0.0.1:1/secure?q=1">https</a>
<a id="mailto" href="mailto:someone@example.com">mail</a>
<a id="tel" href="tel:+15550100">phone</a>
<a id="blank" target="_blank" href="https://127.0.0.1:1/blank">blank</a>
<a id="nested" href="https://127.0.0.1:1/nested"><span id="inner">inner</span></a>
<a id="ftp" href="ftp://127.0.0.1:1/file">ftp</a>
</body></html>)";

// Stands in for the desktop's handler: records the addresses it is given.
class RecordingHandler {
public:
    Opener opener() {
        return {[this](const std::string& url) -> Status {
                    std::lock_guard lock(mutex_);
                    opened_.push_back(url);
                    return {};
                },
                [](const std::string&) -> Status { return error("not in this test"); }};
    }

    std::vector<std::string> opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> opened_;
};

// A loopback web server that answers every path with a small page and remembers the paths.
class LoopbackServer {
public:
    LoopbackServer() : server_(soup_server_new(nullptr, nullptr)) {
        soup_server_add_handler(server_, nullptr, &LoopbackServer::serve_cb, this, nullptr);
        GError* err = nullptr;
        if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &err))
            throw std::runtime_error(err ? err->message : "listen failed");
        GSList* uris = soup_server_get_uris(server_);
        port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~LoopbackServer() { g_object_unref(server_); }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<std::string> paths() const { return paths_; }

private:
    static void serve_cb(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                         gpointer self) {
        static_cast<LoopbackServer*>(self)->paths_.push_back(path);
        static constexpr char kBody[] = "<!doctype html><p>outside</p>";
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, kBody,
                                         sizeof kBody - 1);
    }

    SoupServer* server_;
    int port_ = 0;
    // Main thread only: the server runs on the main loop that the test pumps.
    std::vector<std::string> paths_;
};

class GuiOpener : public ::testing::Test {
protected:
    void SetUp() override {
        driver_.assets().add("/index.html", "text/html", kPage);
        driver_.assets().add("/second.html", "text/html", testing::kTestPage);
        driver_.start([this](AppBuilder& builder) {
            builder.plugin(make_opener_plugin(config::build_access_control(), handler_.opener()));
        });
        driver_.open("main");
    }

    void run(const std::string& script) { driver_.eval("main", script + "\nreturn null;"); }

    // Waits until the handler has been given count addresses and returns them.
    std::vector<std::string> wait_opened(std::size_t count) {
        driver_.pump_until([&] { return handler_.opened().size() >= count; });
        return handler_.opened();
    }

    // Proves that nothing was handed on: an address opened afterwards is the only one.
    void expect_nothing_opened() {
        run("await __VEXIL__.invoke('plugin:opener|open_url', {url: "
            "'mailto:marker@example.com'});");
        EXPECT_EQ(wait_opened(1), std::vector<std::string>{"mailto:marker@example.com"});
    }

    std::string page() { return webkit_web_view_get_uri(driver_.app().web_view("main")); }

    GuiDriver driver_;
    RecordingHandler handler_;
};

std::string click(const std::string& id, const std::string& init = "") {
    return "document.getElementById('" + id +
           "').dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, view: "
           "window" +
           init + "}));";
}

struct LinkCase {
    const char* name;
    std::string script;
    const char* opened;
};

void PrintTo(const LinkCase& c, std::ostream* out) {
    *out << c.name;
}

class ClickedLinks : public GuiOpener, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(ClickedLinks, GoToTheDesktopAndTheWindowStays) {
    run(GetParam().script);
    EXPECT_EQ(wait_opened(1), std::vector<std::string>{GetParam().opened});
    EXPECT_EQ(page(), "vxtest://localhost/index.html");
    EXPECT_EQ(driver_.app().window_labels(), std::vector<std::string>{"main"});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ClickedLinks,
    ::testing::Values(
        LinkCase{"Http", click("http"), "http://127.0.0.1:1/plain"},
        LinkCase{"Https", click("https"), "https://127.0.0.1:1/secure?q=1"},
        LinkCase{"Mailto", click("mailto"), "mailto:someone@example.com"},
        LinkCase{"Tel", click("tel"), "tel:+15550100"},
        LinkCase{"TargetBlank", click("blank"), "https://127.0.0.1:1/blank"},
        LinkCase{"InsideTheLink", click("inner"), "https://127.0.0.1:1/nested"},
        LinkCase{"WithCtrl", click("http", ", ctrlKey: true"), "http://127.0.0.1:1/plain"},
        LinkCase{"WithShift", click("http", ", shiftKey: true"), "http://127.0.0.1:1/plain"},
        // A handler that stops the click's propagation does not keep it from the
        // opener, which listens first.
        LinkCase{"PropagationStopped",
                 "document.getElementById('https').addEventListener('click',"
                 " e => e.stopPropagation()); " +
                     click("https"),
                 "https://127.0.0.1:1/secure?q=1"},
        LinkCase{"ByTheElementsClick", "document.getElementById('tel').click();", "tel:+15550100"},
        // Without the script in the way: the window layer refuses them.
        LinkCase{"WindowOpen", "window.open('https://127.0.0.1:1/popup');",
                 "https://127.0.0.1:1/popup"},
        LinkCase{"LocationToMailto", "location.href = 'mailto:x@example.com';",
                 "mailto:x@example.com"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GuiOpener, SameOriginLinkNavigatesTheWindowItself) {
    run(click("same"));
    driver_.pump_until([&] { return page() == "vxtest://localhost/second.html"; });
    driver_.wait_loaded("main");
    expect_nothing_opened();
}

TEST_F(GuiOpener, AltClickFollowsNothing) {
    // A browser saves the link instead of following it; this program does neither.
    EXPECT_EQ(driver_.eval("main",
                           "const e = new MouseEvent('click', {bubbles: true, cancelable: true,"
                           " altKey: true}); document.getElementById('http').dispatchEvent(e);"
                           " return e.defaultPrevented;"),
              Json(true));
    expect_nothing_opened();
    EXPECT_EQ(page(), "vxtest://localhost/index.html");
}

TEST_F(GuiOpener, AddressOutsideTheOpenersScopeGoesNowhere) {
    run(click("ftp"));
    run("location.href = 'file:///etc/hostname';");
    expect_nothing_opened();
    EXPECT_EQ(page(), "vxtest://localhost/index.html");
}

TEST_F(GuiOpener, WindowNeverShowsAnOutsidePageButItsFramesMay) {
    LoopbackServer server;
    // A frame of another origin loads as the page's policy allows.
    run("const f = document.createElement('iframe'); f.src = " +
        dump_json(Json(server.url("/frame"))) +
        "; await new Promise(done => { f.onload = done; document.body.appendChild(f); });");
    EXPECT_EQ(server.paths(), std::vector<std::string>{"/frame"});
    // The window itself is held to the application's origin when the answer arrives.
    run("location.assign(" + dump_json(Json(server.url("/moved"))) + ");");
    EXPECT_EQ(wait_opened(1), std::vector<std::string>{server.url("/moved")});
    EXPECT_EQ(page(), "vxtest://localhost/index.html");
    EXPECT_EQ(driver_.eval("main", "return document.getElementById('same').textContent;"),
              Json("same"));
}

TEST_F(GuiOpener, UnreachableOutsideAddressLeavesNoErrorPageInTheWindow) {
    // A port where nothing listens any more (the engine refuses to try well-known ones).
    const std::string nobody = LoopbackServer().url("/nobody");
    run("location.assign(" + dump_json(Json(nobody)) + ");");
    EXPECT_EQ(wait_opened(1), std::vector<std::string>{nobody});
    driver_.wait_loaded("main");
    EXPECT_EQ(page(), "vxtest://localhost/index.html");
    EXPECT_EQ(driver_.eval("main", "return document.getElementById('same').textContent;"),
              Json("same"));
}

} // namespace
} // namespace vexil::plugins
