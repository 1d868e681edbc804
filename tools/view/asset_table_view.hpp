// An EmbeddedAssetTable over a table built in memory, for the tests and benchmarks that look
// files up without linking a generated table into the program. The view refers to the
// generated table, which must outlive it. Thread-safe once built (immutable).
#pragma once

#include "config/asset_table.hpp"
#include "tools/asset_table_builder.hpp"

#include <vector>

namespace vexil::tools {

class AssetTableView {
public:
    explicit AssetTableView(const GeneratedAssetTable& generated);
    AssetTableView(const AssetTableView&) = delete;
    AssetTableView& operator=(const AssetTableView&) = delete;

    const config::EmbeddedAssetTable& table() const { return table_; }

private:
    std::vector<config::PerfectHashEntry<config::AssetStream>> assets_;
    std::vector<config::PolicyHash> script_hashes_;
    std::vector<config::PolicyHash> page_hashes_;
    std::vector<config::PerfectHashEntry<std::span<const config::PolicyHash>>> pages_;
    config::EmbeddedAssetTable table_;
};

} // namespace vexil::tools
