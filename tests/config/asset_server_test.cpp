/*
 * Sends request strings to AssetServer::serve and checks the status, headers and body that come
 * back. The shared fixture generates an asset table from a small front-end folder and builds the
 * server over it, so expected bodies, hashes and page lists come from the same folder object. The
 * parameterised cases fix how a request path leads to a file and a content type. The later tests
 * cover the policy header, whose nonces must match those written into the page, and the fallbacks
 * when a stored stream is damaged or no start page exists.
 */
#include "config/asset_server.hpp"
#include "support/front_end_folder.hpp"
#include "support/response_header.hpp"

#include <gtest/gtest.h>
#include <regex>

namespace vexil::config {
namespace {

using testing::FrontEndFolder;

// Expected back unchanged in Access-Control-Allow-Origin, on the 500 answer as well as on served
// files.
constexpr const char* kOrigin = "thevexil://localhost";
// Both script-src and style-src are configured here, so the tests can see that additions go after
// the existing sources. The object-src directive gets no additions and must come through as
// written.
constexpr const char* kPolicy = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' blob:; "
                                "style-src 'self' 'unsafe-inline' blob:; "
                                "object-src 'none'";

using vexil::testing::header;

std::string body(const HttpResponse& r) {
    return std::string(r.body.begin(), r.body.end());
}

// The sources of one directive of a policy header.
std::vector<std::string> directive(const std::string& policy, const std::string& name) {
    // The first directive with the name wins. A missing directive and one without sources both
    // give an empty list, so a comparison with a non-empty list fails in either case.
    for (const auto& d : parse_content_policy(policy))
        if (d.name == name) return d.sources;
    return {};
}

class AssetServerTest : public ::testing::Test {
protected:
    FrontEndFolder folder;
    // Members are initialised in declaration order, so folder has to stay above server, whose
    // constructor arguments read folder.table().
    AssetServer server{folder.table(), kPolicy, kOrigin};

    // Names are relative and have no leading slash, unlike table keys. A name the folder lacks
    // makes at() throw, so a mistyped case fails instead of being compared with an empty string.
    std::string file(const std::string& relative) { return folder.files().at(relative); }
};

struct RouteCase {
    // Used as the suffix of the generated test name, so it must be unique within the list and hold
    // only letters, digits and underscores.
    std::string name;
    std::string request;
    // The file whose content is expected, which can differ from the one requested: "/terms" is
    // answered with terms.html.
    std::string served;
    std::string content_type;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// RouteCase. It makes a failure show the case name.
void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

class AssetServerRouteTest : public AssetServerTest,
                             public ::testing::WithParamInterface<RouteCase> {};

TEST_P(AssetServerRouteTest, ServesTheFileTheFallbacksFind) {
    const RouteCase& c = GetParam();
    const HttpResponse r = server.serve(c.request);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "Content-Type"), c.content_type);
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), kOrigin);
    // The policy header goes with the file served, not with the content type. The missing script
    // is answered with index.html and so carries a policy although its type is text/javascript,
    // while site.webmanifest is sent as text/html without one.
    const bool page = c.served.ends_with(".html");
    EXPECT_EQ(header(r, "Content-Security-Policy").empty(), !page);
    if (page && c.served != "index.html") return; // pages with nonces are checked below
    EXPECT_EQ(body(r), file(c.served));
}

// Several rows reach index.html by different ways: by its own name once the query or fragment is
// cut off, or as the start page when nothing else matches. Escapes are decoded before the lookup,
// so "%69" becomes "i" and "%2F" becomes a slash that can separate folders. In "/index.html#top?x"
// the question mark belongs to the fragment.
INSTANTIATE_TEST_SUITE_P(
    Requests, AssetServerRouteTest,
    ::testing::Values(
        RouteCase{"root", "/", "index.html", "text/html"},
        RouteCase{"origin_alone", "", "index.html", "text/html"},
        RouteCase{"query_and_fragment", "/index.html?x=1#top", "index.html", "text/html"},
        RouteCase{"fragment_only", "/index.html#top?x", "index.html", "text/html"},
        RouteCase{"html_fallback", "/terms", "terms.html", "text/html"},
        RouteCase{"trailing_slash_then_start_page", "/pdfjs/", "index.html", "text/html"},
        RouteCase{"case_matters", "/Index.html", "index.html", "text/html"},
        RouteCase{"dot_dot_not_normalised", "/assets/../index.html", "index.html", "text/html"},
        RouteCase{"percent_encoded_letter", "/%69ndex.html", "index.html", "text/html"},
        RouteCase{"percent_encoded_slash", "/assets%2Findex-AbCd1234.js",
                  "assets/index-AbCd1234.js", "text/javascript"},
        RouteCase{"invalid_utf8_escape", "/%FF", "index.html", "text/html"},
        RouteCase{"double_slash_kept", "//index.html", "index.html", "text/html"},
        RouteCase{"script", "/assets/index-AbCd1234.js", "assets/index-AbCd1234.js",
                  "text/javascript"},
        RouteCase{"style_sheet", "/assets/index-AbCd1234.css", "assets/index-AbCd1234.css",
                  "text/css"},
        RouteCase{"woff2_by_signature", "/assets/font-IjKl9012.woff2", "assets/font-IjKl9012.woff2",
                  "font/woff2"},
        RouteCase{"wasm_by_signature", "/assets/probe-MnOp3456.wasm", "assets/probe-MnOp3456.wasm",
                  "application/wasm"},
        RouteCase{"png_by_signature", "/icon-192.png", "icon-192.png", "image/png"},
        RouteCase{"svg_by_name", "/favicon.svg", "favicon.svg", "image/svg+xml"},
        RouteCase{"svg_name_beats_signature", "/fake.svg", "fake.svg", "image/svg+xml"},
        RouteCase{"json", "/data.json", "data.json", "application/json"},
        RouteCase{"hidden_folder", "/.vite/manifest.json", ".vite/manifest.json",
                  "application/json"},
        RouteCase{"unknown_extension_is_html", "/site.webmanifest", "site.webmanifest",
                  "text/html"},
        RouteCase{"no_extension_is_html", "/pdfjs/LICENSE", "pdfjs/LICENSE", "text/html"},
        RouteCase{"empty_file", "/empty.txt", "empty.txt", "text/plain"},
        // The type follows the requested name even when the start page answers.
        RouteCase{"missing_script_gets_start_page", "/assets/gone.js", "index.html",
                  "text/javascript"}),
    [](const auto& info) { return info.param.name; });

TEST_F(AssetServerTest, StartPagePolicyHoldsEveryScriptHashAndItsInlineScript) {
    const HttpResponse r = server.serve("/");
    const auto script_src = directive(header(r, "Content-Security-Policy"), "script-src");
    // The vectors are compared whole, so order counts: configured sources, then the hashes of
    // script files, then those of the page's inline scripts. 'self' is already configured and must
    // not appear a second time.
    std::vector<std::string> expected = {"'self'", "'wasm-unsafe-eval'", "blob:"};
    expected.insert(expected.end(), folder.generated().script_hashes.begin(),
                    folder.generated().script_hashes.end());
    // Page keys carry the leading slash, so the start page is looked up as "/index.html".
    for (const auto& page : folder.generated().pages)
        if (page.key == "/index.html")
            expected.insert(expected.end(), page.inline_hashes.begin(), page.inline_hashes.end());
    EXPECT_EQ(script_src, expected);
    // The start page has no nonce placeholder: style-src stays as configured.
    EXPECT_EQ(directive(header(r, "Content-Security-Policy"), "style-src"),
              (std::vector<std::string>{"'self'", "'unsafe-inline'", "blob:"}));
}

TEST_F(AssetServerTest, TermsGetAFreshNonceInPageAndHeaderAlike) {
    // Equal values collapse in a set, so a size of two after two requests proves that the nonces
    // differ.
    std::set<std::string> nonces;
    for (int i = 0; i < 2; ++i) {
        const HttpResponse r = server.serve("/terms");
        // Kept in a named string because the match results below hold iterators into it.
        const std::string page = body(r);
        EXPECT_EQ(page.find(kStyleNoncePlaceholder), std::string::npos);
        std::smatch m;
        // Asserts rather than expects, since the capture group is read right after. The pattern
        // also fixes the nonce as decimal digits.
        ASSERT_TRUE(std::regex_search(page, m, std::regex("nonce=\"([0-9]+)\""))) << page;
        const std::string nonce = m[1];
        nonces.insert(nonce);

        const std::string policy = header(r, "Content-Security-Policy");
        // The value read from the page must be the one in the header, placed after the configured
        // sources: a page with nonce="42" needs 'nonce-42' here.
        EXPECT_EQ(directive(policy, "style-src"),
                  (std::vector<std::string>{"'self'", "'unsafe-inline'",
                                            "blob:", "'nonce-" + nonce + "'"}));
        // This page adds neither a script nonce nor an inline hash, so its script-src ends with
        // the hashes shared by all pages.
        std::vector<std::string> script_src = {"'self'", "'wasm-unsafe-eval'", "blob:"};
        script_src.insert(script_src.end(), folder.generated().script_hashes.begin(),
                          folder.generated().script_hashes.end());
        EXPECT_EQ(directive(policy, "script-src"), script_src);
        EXPECT_EQ(directive(policy, "object-src"), (std::vector<std::string>{"'none'"}));
    }
    EXPECT_EQ(nonces.size(), 2u) << "two requests carried the same nonce";
}

TEST(AssetServerPolicyTest, EachPlaceholderGetsItsOwnNonceAndMissingDirectivesAreAdded) {
    // Three nonce attributes in the order script, style, script. The script placeholder occurs
    // twice, which shows whether replacement works per occurrence or per page.
    FrontEndFolder folder(testing::Files{
        {"index.html", std::string("<script nonce=\"") + std::string(kScriptNoncePlaceholder) +
                           "\">a()</script><style nonce=\"" + std::string(kStyleNoncePlaceholder) +
                           "\"></style><script nonce=\"" + std::string(kScriptNoncePlaceholder) +
                           "\">b()</script>"}});
    // A configured policy without script-src and with 'self' already in style-src.
    AssetServer server(folder.table(), "default-src 'none'; style-src 'self' data:", kOrigin);
    const HttpResponse r = server.serve("/index.html");
    const std::string page = body(r);
    std::vector<std::string> in_page;
    const std::regex nonce_attr("nonce=\"([0-9]+)\"");
    // Matches arrive in document order, so indexes 0 and 2 are the script nonces and index 1 is
    // the style nonce.
    for (auto it = std::sregex_iterator(page.begin(), page.end(), nonce_attr);
         it != std::sregex_iterator(); ++it)
        in_page.push_back((*it)[1]);
    // The checks below index up to 2, so a different count has to stop the test here.
    ASSERT_EQ(in_page.size(), 3u) << page;
    EXPECT_NE(in_page[0], in_page[2]);

    const std::string policy = header(r, "Content-Security-Policy");
    // The folder holds a single page, so its entry is at index 0.
    const auto inline_hashes = folder.generated().pages.at(0).inline_hashes;
    // The configured policy has no script-src, so the directive is created and starts with 'self'.
    // Nonces follow in page order, then the inline hashes.
    std::vector<std::string> script_src = {"'self'", "'nonce-" + in_page[0] + "'",
                                           "'nonce-" + in_page[2] + "'"};
    script_src.insert(script_src.end(), inline_hashes.begin(), inline_hashes.end());
    EXPECT_EQ(directive(policy, "script-src"), script_src);
    EXPECT_EQ(directive(policy, "style-src"),
              (std::vector<std::string>{"'self'", "data:", "'nonce-" + in_page[1] + "'"}));
    EXPECT_EQ(directive(policy, "default-src"), (std::vector<std::string>{"'none'"}));
}

TEST(AssetServerFallbackTest, ADamagedPageStreamFallsThroughToTheStartPage) {
    FrontEndFolder folder(
        testing::Files{{"index.html", "<p>start</p>"}, {"terms.html", "<p>terms</p>"}});
    // One byte less is enough for the table to report the page as not found, and the server then
    // goes on to index.html.
    for (auto& asset : folder.generated().assets)
        if (asset.key == "/terms.html") asset.stream.resize(asset.stream.size() - 1);
    // Has to run after the stream is edited and before table() is read, so that the server is
    // built over the shortened stream.
    folder.refresh();
    AssetServer server(folder.table(), kPolicy, kOrigin);
    EXPECT_EQ(body(server.serve("/terms")), "<p>start</p>");
}

TEST(AssetServerFallbackTest, WithoutAStartPageTheAnswerIs500NamingThePath) {
    FrontEndFolder folder(testing::Files{{"terms.html", "<p>terms</p>"}});
    AssetServer server(folder.table(), kPolicy, kOrigin);
    // The message names the decoded path without its leading slash and query. "/" is reported as
    // index.html, and the bytes D1 8F are the UTF-8 form of the letter expected in the last pair.
    for (const auto& [request, path] : std::vector<std::pair<std::string, std::string>>{
             {"/nowhere/page?q=1", "nowhere/page"}, {"/", "index.html"}, {"/%D1%8F", "я"}}) {
        const HttpResponse r = server.serve(request);
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(header(r, "Content-Type"), "text/plain");
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), kOrigin);
        EXPECT_EQ(header(r, "Content-Security-Policy"), "");
        EXPECT_EQ(body(r), "asset not found: " + path);
    }
    // A missing start page matters only to requests that need it: terms.html is still found
    // through the .html fallback.
    EXPECT_EQ(server.serve("/terms").status, 200);
}

} // namespace
} // namespace vexil::config
