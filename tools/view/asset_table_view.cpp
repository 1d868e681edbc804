/*
 * Copies the generated assets and hashes into flat vectors and assembles table_ from them. Every
 * page's hashes share one vector, of which each page entry holds a span, so page_hashes_ must not
 * change after construction.
 */
#include "tools/view/asset_table_view.hpp"

namespace vexil::tools {

using config::PolicyHash;

AssetTableView::AssetTableView(const GeneratedAssetTable& generated) {
    for (const auto& asset : generated.assets)
        assets_.push_back({asset.key, asset.stream});
    for (const auto& source : generated.script_hashes)
        script_hashes_.push_back({PolicyHash::Kind::script, source});
    // All page hashes first, so that the spans below point into storage that no longer grows.
    for (const auto& page : generated.pages)
        for (const auto& source : page.inline_hashes)
            page_hashes_.push_back({PolicyHash::Kind::script, source});
    // Start of the current page's run in page_hashes_: pages with 2, 0 and 3 hashes start at 0, 2
    // and 2.
    std::size_t first = 0;
    for (const auto& page : generated.pages) {
        const std::span<const PolicyHash> hashes(page_hashes_.data() + first,
                                                 page.inline_hashes.size());
        pages_.push_back({page.key, hashes});
        first += page.inline_hashes.size();
    }
    table_ = {{generated.hash_key, generated.asset_displacements, assets_},
              script_hashes_,
              {generated.hash_key, generated.page_displacements, pages_}};
}

} // namespace vexil::tools
