// AssetServer answers the requests of the application origin from the embedded asset table:
// unknown paths get the start page, pages go out with the configured content security policy
// extended by the table's script hashes and fresh nonces, and every answer names the origin in
// Access-Control-Allow-Origin. Thread-safe: serve() may run on any thread at once.
#pragma once

#include "config/asset_table.hpp"
#include "config/content_policy.hpp"
#include "framework/asset_provider.hpp"

#include <string>
#include <string_view>

namespace vexil::config {

// The texts a page carries where each script or style element needs a fresh nonce.
inline constexpr std::string_view kScriptNoncePlaceholder = "__VEXIL_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__VEXIL_STYLE_NONCE__";

class AssetServer final : public AssetProvider {
public:
    // content_policy: the configured policy text; origin: the application origin as it goes
    // into Access-Control-Allow-Origin (for example "thevexil://localhost").
    AssetServer(EmbeddedAssetTable table, std::string_view content_policy, std::string origin);

    HttpResponse serve(std::string_view path) const override;

private:
    HttpResponse page_response(std::string_view served_key, const Bytes& page) const;

    EmbeddedAssetTable table_;
    ContentPolicy policy_;
    std::string origin_;
};

} // namespace vexil::config
