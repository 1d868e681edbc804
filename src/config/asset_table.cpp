#include "config/asset_table.hpp"

#include <algorithm>
#include <brotli/decode.h>
#include <memory>

namespace vexil::config {
namespace {

// The decoder is fed and drained through fixed pieces of this size.
constexpr std::size_t kPiece = 4096;

struct DecoderDeleter {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

std::optional<Bytes> decode_stream(AssetStream stream) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;

    Bytes out;
    out.reserve(stream.size());
    std::uint8_t input[kPiece];
    std::uint8_t output[kPiece];
    std::size_t fed = 0;
    std::size_t available_in = 0;
    const std::uint8_t* next_in = input;
    for (;;) {
        if (available_in == 0 && fed < stream.size()) {
            available_in = std::min(kPiece, stream.size() - fed);
            std::copy_n(stream.data() + fed, available_in, input);
            fed += available_in;
            next_in = input;
        }
        std::size_t available_out = kPiece;
        std::uint8_t* next_out = output;
        const BrotliDecoderResult r = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.insert(out.end(), output, next_out);
        switch (r) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            if (fed == stream.size()) return std::nullopt; // the stream ends early
            break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            break;
        default:
            return std::nullopt;
        }
    }
}

} // namespace

std::optional<Bytes> EmbeddedAssetTable::load_asset(std::string_view key) const {
    const AssetStream* stream = assets.find(key);
    if (!stream) return std::nullopt;
    return decode_stream(*stream);
}

std::vector<PolicyHash> EmbeddedAssetTable::policy_hashes_for(std::string_view page) const {
    std::vector<PolicyHash> out(script_hashes.begin(), script_hashes.end());
    if (const auto* own = pages.find(page)) out.insert(out.end(), own->begin(), own->end());
    return out;
}

} // namespace vexil::config
