#include "config/asset_table.hpp"

#include "base/c_handle.hpp"
#include "base/json.hpp"

#include <algorithm>
#include <brotli/decode.h>
#include <memory>

namespace vexil::config {
namespace {

// The decoder is fed and drained through fixed pieces of this size.
constexpr std::size_t kPiece = 4096;

// The stream is handed to the decoder in pieces of at most kPiece bytes straight from the
// program image, and the decoded bytes are taken from the decoder's own window kPiece at a time
// and appended, so that each byte is copied once on its way to the output.
std::optional<Bytes> decode_stream(AssetStream stream) {
    const CHandle<BrotliDecoderState, BrotliDecoderDestroyInstance> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;

    Bytes out;
    out.reserve(stream.size());
    std::size_t fed = 0;
    std::size_t available_in = 0;
    const std::uint8_t* next_in = stream.data();
    for (;;) {
        if (available_in == 0 && fed < stream.size()) {
            next_in = stream.data() + fed;
            available_in = std::min(kPiece, stream.size() - fed);
            fed += available_in;
        }
        std::size_t no_output_buffer = 0;
        const BrotliDecoderResult r = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &no_output_buffer, nullptr, nullptr);
        while (BrotliDecoderHasMoreOutput(decoder.get())) {
            std::size_t size = kPiece;
            const std::uint8_t* piece = BrotliDecoderTakeOutput(decoder.get(), &size);
            // Files decode to several times their stream; growing four-fold at a time moves
            // fewer bytes between buffers than doubling.
            if (out.capacity() - out.size() < size)
                out.reserve(std::max(out.capacity() * 4, out.size() + size));
            out.insert(out.end(), piece, piece + size);
        }
        switch (r) {
        case BROTLI_DECODER_RESULT_SUCCESS: return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            if (fed == stream.size()) return std::nullopt; // the stream ends early
            break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: break;
        default: return std::nullopt;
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
