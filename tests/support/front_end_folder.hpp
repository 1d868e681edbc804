// A small front-end folder in a temporary folder, shaped like the real web UI (three pages, an
// inline start script, modules in nested and hidden folders, binary files), and its asset table
// built in memory by the generator.
#pragma once

#include "support/file_content.hpp"
#include "support/temp_dir.hpp"
#include "tools/asset_table_builder.hpp"
#include "tools/view/asset_table_view.hpp"

#include <map>
#include <memory>
#include <string>

namespace vexil::testing {

// Test data and a fixture that take a set of files from memory to disk and on to an asset table.
// The map of paths and contents is written out to a temporary folder, the generator runs over that
// folder, and a view built on its result supplies the table. The start script stands apart so that
// a test can hash the exact bytes placed between the script tags; a hash source covers the leading
// newline and the spaces too.
inline const std::string kStartScript =
    "\n      document.documentElement.dataset.theme = \"light\";\n    ";

// Relative path to content.
using Files = std::map<std::string, std::string>;

inline Files sample_front_end() {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after a NUL: without it "\0asm\1\0\0\0" would become an empty
    // string instead of 8 bytes.
    return {
        {"index.html",
         "<!doctype html><html lang=\"ru\"><head><script>" + kStartScript +
             "</script><script type=\"module\" src=\"/assets/index-AbCd1234.js\"></script>"
             "</head><body><div id=\"root\"></div></body></html>"},
        {"terms.html",
         "<!doctype html><html><head><style nonce=\"__VEXIL_STYLE_NONCE__\">p{}</style>"
         "</head><body><p>Terms</p></body></html>"},
        {"privacy.html",
         "<!doctype html><html><head><style nonce=\"__VEXIL_STYLE_NONCE__\">p{}</style>"
         "</head><body><p>Privacy</p></body></html>"},
        {"assets/index-AbCd1234.js", "import \"./chunk-EfGh5678.js\";\nconsole.log(1);\n"},
        {"assets/chunk-EfGh5678.js", "export const x = 1;\n"},
        {"assets/index-AbCd1234.css", "body { color: red; }\n"},
        {"assets/font-IjKl9012.woff2", "wOF2\0\1\0\0 font bytes that are already compressed"s},
        {"assets/probe-MnOp3456.wasm", "\0asm\1\0\0\0"s},
        {"icon-192.png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s},
        {"favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
        {"fake.svg", "\x89PNG\r\n\x1a\n pretending"s},
        {"site.webmanifest", "{\"name\":\"The Vexil\"}"},
        {"data.json", "{}"},
        {"pdfjs/LICENSE", "licence text"},
        {"pdfjs/wasm/loader.js", "/* loader */\n"},
        {".vite/manifest.json", "{\"index.html\":{}}"},
        {".vite/hidden.js", "/* in a hidden folder */\n"},
        {"empty.txt", ""},
    };
}

class FrontEndFolder {
public:
    // A map passed in replaces the whole sample rather than adding to it.
    explicit FrontEndFolder(Files files = sample_front_end()) : files_(std::move(files)) {
        for (const auto& [relative, content] : files_) {
            // Keys must be relative: joining an absolute path such as "/x.js" would drop the
            // temporary folder and write outside it.
            write_file(dir_.path() / relative, content);
        }
        generated_ = tools::build_asset_table(dir_.path(), {.brotli_quality = 5, .threads = 2});
        view_ = std::make_unique<tools::AssetTableView>(generated_);
    }

    const Files& files() const { return files_; }
    const std::filesystem::path& path() const { return dir_.path(); }
    tools::GeneratedAssetTable& generated() { return generated_; }
    // Goes through the current view, so ask again after refresh(), which destroys the old one.
    const config::EmbeddedAssetTable& table() const { return view_->table(); }

    // Rebuilds the view after a test changed the generated table.
    void refresh() { view_ = std::make_unique<tools::AssetTableView>(generated_); }

private:
    TempDir dir_;
    Files files_;
    // Declared before view_, so it is destroyed after the view built from it.
    tools::GeneratedAssetTable generated_;
    std::unique_ptr<tools::AssetTableView> view_;
};

} // namespace vexil::testing
