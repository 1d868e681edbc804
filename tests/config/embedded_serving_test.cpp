// The server over the table built into the program, checked against the front-end folder it
// was generated from.
#include "config/app_context.hpp"
#include "config/asset_server.hpp"
#include "support/file_content.hpp"
#include "support/response_header.hpp"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace vexil::config {
namespace {

const std::filesystem::path kWeb = VEXIL_TEST_WEB_DIR;

using vexil::testing::header;

class EmbeddedServingTest : public ::testing::Test {
protected:
    // Must stay above server, which is built from this context's table and configured policy.
    AppContext context = generate_app_context(embedded_asset_table());
    AssetServer server{context.assets, context.config.app.security.content_security_policy,
                       "thevexil://localhost"};
};

TEST_F(EmbeddedServingTest, EveryPagePolicyListsTheHashOfEveryScriptFileOnce) {
    // Computed from the files on disk, so the hashes in the header are checked against a source
    // other than the table itself.
    std::vector<std::string> file_hashes;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kWeb))
        if (entry.is_regular_file() && entry.path().extension() == ".js")
            file_hashes.push_back(testing::openssl_sha256_source(testing::read_file(entry.path())));
    // With no script files the inner loop would check nothing and the test would pass without
    // meaning.
    ASSERT_FALSE(file_hashes.empty());
    // Reaches pages in three ways: as the start page, through the .html fallback and by full name.
    for (const char* page : {"/", "/terms", "/privacy.html"}) {
        const HttpResponse r = server.serve(page);
        std::vector<std::string> script_src;
        for (const auto& d : parse_content_policy(header(r, "Content-Security-Policy")))
            if (d.name == "script-src") script_src = d.sources;
        // Counting exactly one catches a repeated hash as well as a missing one.
        for (const auto& hash : file_hashes)
            EXPECT_EQ(std::count(script_src.begin(), script_src.end(), hash), 1)
                << page << " " << hash;
        EXPECT_EQ(std::count(script_src.begin(), script_src.end(), "'self'"), 1) << page;
    }
}

TEST_F(EmbeddedServingTest, FontsAndModulesComeBackByteForByteWithTheirTypes) {
    for (const auto& entry : std::filesystem::directory_iterator(kWeb / "assets")) {
        const std::string name = entry.path().filename().string();
        const HttpResponse r = server.serve("/assets/" + name);
        ASSERT_EQ(r.status, 200) << name;
        EXPECT_EQ(std::string(r.body.begin(), r.body.end()), testing::read_file(entry.path()))
            << name;
        // Each extension found in the assets folder needs an entry, because at() throws for an
        // unknown one.
        const std::map<std::string, std::string> types = {{".woff2", "font/woff2"},
                                                          {".wasm", "application/wasm"},
                                                          {".js", "text/javascript"},
                                                          {".css", "text/css"}};
        EXPECT_EQ(header(r, "Content-Type"), types.at(entry.path().extension().string())) << name;
    }
}

TEST_F(EmbeddedServingTest, TermsAndPrivacyCarryNoScriptsAndOneNoncedStyle) {
    for (const char* page : {"/terms.html", "/privacy.html"}) {
        // Adding 1 skips the leading slash. With it the path would be absolute and would replace
        // kWeb instead of extending it.
        const std::string text = testing::read_file(kWeb / (page + 1));
        EXPECT_EQ(text.find("<script"), std::string::npos) << page;
        // The file on disk still holds the placeholder; the nonce is put in when the page is
        // served.
        EXPECT_NE(
            text.find(std::string("<style nonce=\"") + std::string(kStyleNoncePlaceholder) + "\">"),
            std::string::npos)
            << page;
        // As many hashes as there are shared ones means the page contributes none of its own.
        const auto own = context.assets.policy_hashes_for(page);
        EXPECT_EQ(own.size(), context.assets.script_hashes.size()) << page;
    }
    // The extra hash belongs to the start page's inline script.
    EXPECT_EQ(context.assets.policy_hashes_for("/index.html").size(),
              context.assets.script_hashes.size() + 1);
}

} // namespace
} // namespace vexil::config
