/*
 * Turns a request address into a lookup key, tries that key and its fallbacks in the asset table,
 * and answers with the first candidate that loads. serve() drives the work: a candidate ending in
 * ".html" goes through page_response(), which puts a nonce in place of each placeholder and writes
 * the same nonces into a copy of the configured policy, so header and page agree. The members are
 * only read after construction, so concurrent calls can share them.
 */
#include "config/asset_server.hpp"

#include "base/percent_decode.hpp"
#include "base/random.hpp"
#include "base/utf8.hpp"
#include "config/content_type.hpp"

#include <array>
#include <cstdint>

namespace vexil::config {
namespace {

std::string fresh_nonce() {
    std::uint64_t n = 0;
    random_bytes(&n, sizeof n);
    return std::to_string(n);
}

struct NoncedPage {
    std::string text;
    std::vector<std::string> script_nonces;
    std::vector<std::string> style_nonces;
};

// Replaces every placeholder with a nonce of its own, collecting the nonces in page order.
NoncedPage fill_nonces(std::string_view page) {
    NoncedPage out;
    out.text.reserve(page.size());
    for (;;) {
        const std::size_t script = page.find(kScriptNoncePlaceholder);
        const std::size_t style = page.find(kStyleNoncePlaceholder);
        // npos is the largest size_t, so the minimum is the nearer placeholder, and it is npos
        // only once neither kind is left.
        const std::size_t at = std::min(script, style);
        if (at == std::string_view::npos) break;
        const bool is_script = at == script;
        out.text.append(page.substr(0, at));
        std::string nonce = fresh_nonce();
        out.text += nonce;
        (is_script ? out.script_nonces : out.style_nonces).push_back(std::move(nonce));
        page.remove_prefix(at +
                           (is_script ? kScriptNoncePlaceholder : kStyleNoncePlaceholder).size());
    }
    out.text.append(page);
    return out;
}

// The result holds views, not copies, so page_response() keeps the hashes in a named local until
// extend_directive() has copied them into the policy.
std::vector<std::string_view> sources_of_kind(const std::vector<PolicyHash>& hashes,
                                              PolicyHash::Kind kind) {
    std::vector<std::string_view> out;
    for (const auto& h : hashes)
        if (h.kind == kind) out.push_back(h.source);
    return out;
}

Bytes to_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

} // namespace

AssetServer::AssetServer(EmbeddedAssetTable table, std::string_view content_policy,
                         std::string origin)
    : table_(table), policy_(parse_content_policy(content_policy)), origin_(std::move(origin)) {}

HttpResponse AssetServer::serve(std::string_view request) const {
    // Query and fragment are cut before decoding, so an encoded "%3F" stays part of the file name.
    // "/docs/?a=1" gives the address "/docs", the path "docs" and the key "/docs".
    std::string_view address = request.substr(0, request.find_first_of("?#"));
    if (address.ends_with('/')) address.remove_suffix(1);
    std::string path = lossy_utf8(percent_decode(address));
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);
    const std::string key = path.starts_with('/') ? path : "/" + path;

    const std::array<std::string, 4> candidates{key, key + ".html", key + "/index.html",
                                                "/index.html"};
    for (const std::string& candidate : candidates) {
        auto bytes = table_.load_asset(candidate);
        if (!bytes) continue;
        // Must be determined before the bytes are moved into the response. It goes by the
        // requested path: "docs" answered from "/docs.html" has no extension and falls to
        // "text/html".
        const std::string_view type = content_type_for(path, *bytes);
        HttpResponse response = candidate.ends_with(".html")
                                    ? page_response(candidate, *bytes)
                                    : HttpResponse{200, {}, std::move(*bytes)};
        response.headers.insert(
            response.headers.begin(),
            {{"Content-Type", std::string(type)}, {"Access-Control-Allow-Origin", origin_}});
        return response;
    }
    // Reached only when even "/index.html" is absent or does not decode.
    return {500,
            {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", origin_}},
            to_bytes("asset not found: " + path)};
}

HttpResponse AssetServer::page_response(std::string_view served_key, const Bytes& page) const {
    NoncedPage nonced =
        fill_nonces(lossy_utf8({reinterpret_cast<const char*>(page.data()), page.size()}));
    // Looked up by the key that answered, because a fallback page needs the hashes of its own
    // inline scripts.
    const std::vector<PolicyHash> hashes = table_.policy_hashes_for(served_key);
    ContentPolicy policy = policy_;
    extend_directive(policy, "script-src", nonced.script_nonces,
                     sources_of_kind(hashes, PolicyHash::Kind::script));
    extend_directive(policy, "style-src", nonced.style_nonces,
                     sources_of_kind(hashes, PolicyHash::Kind::style));
    return {200, {{"Content-Security-Policy", content_policy_text(policy)}}, to_bytes(nonced.text)};
}

} // namespace vexil::config
