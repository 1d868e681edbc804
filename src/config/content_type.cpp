/*
 * Picks a content type in two passes over fixed tables: first the leading bytes against known
 * signatures, then the requested path's extension, with "text/html" as the last resort. The
 * returned views refer to string literals, so they outlive both arguments.
 */
#include "config/content_type.hpp"

#include <array>
#include <cstring>

namespace vexil::config {
namespace {

// A byte pattern expected at a fixed offset. The offset is needed for container formats whose
// first bytes do not name the content, such as "WEBP" at byte 8. The pattern's length is explicit,
// so zero bytes inside it count.
struct Signature {
    std::size_t offset;
    std::string_view magic;
    std::string_view type;
};

using namespace std::string_view_literals;

// Binary formats only: a text format has no signature that tells it apart from other text.
constexpr std::array kSignatures{
    Signature{0, "\x89PNG\r\n\x1a\n"sv, "image/png"sv},
    Signature{0, "\xff\xd8\xff"sv, "image/jpeg"sv},
    Signature{0, "GIF87a"sv, "image/gif"sv},
    Signature{0, "GIF89a"sv, "image/gif"sv},
    Signature{8, "WEBP"sv, "image/webp"sv},
    Signature{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"sv},
    Signature{0, "wOF2"sv, "font/woff2"sv},
    Signature{0, "wOFF"sv, "font/woff"sv},
    Signature{0, "\x00\x01\x00\x00\x00"sv, "font/ttf"sv},
    Signature{0, "OTTO"sv, "font/otf"sv},
    Signature{0,
              "\x00"
              "asm"sv,
              "application/wasm"sv},
    Signature{0, "%PDF-"sv, "application/pdf"sv},
    Signature{0, "PK\x03\x04"sv, "application/zip"sv},
    Signature{0, "\x1f\x8b"sv, "application/gzip"sv},
    Signature{4, "ftyp"sv, "video/mp4"sv},
    Signature{0, "\x1a\x45\xdf\xa3"sv, "video/webm"sv},
    Signature{0, "OggS"sv, "audio/ogg"sv},
    Signature{0, "ID3"sv, "audio/mpeg"sv},
    Signature{0, "fLaC"sv, "audio/x-flac"sv},
    Signature{8, "WAVE"sv, "audio/x-wav"sv},
};

struct Extension {
    std::string_view extension;
    std::string_view type;
};

// Extensions are written without the dot and compared exactly, case included. "html" needs no
// entry because the fallback already yields its type.
constexpr std::array kExtensions{
    Extension{"js"sv, "text/javascript"sv},
    Extension{"mjs"sv, "text/javascript"sv},
    Extension{"css"sv, "text/css"sv},
    Extension{"less"sv, "text/css"sv},
    Extension{"sass"sv, "text/css"sv},
    Extension{"styl"sv, "text/css"sv},
    Extension{"json"sv, "application/json"sv},
    Extension{"jsonld"sv, "application/ld+json"sv},
    Extension{"csv"sv, "text/csv"sv},
    Extension{"ico"sv, "image/vnd.microsoft.icon"sv},
    Extension{"mp4"sv, "video/mp4"sv},
    Extension{"rtf"sv, "application/rtf"sv},
    Extension{"svg"sv, "image/svg+xml"sv},
    Extension{"txt"sv, "text/plain"sv},
    Extension{"bin"sv, "application/octet-stream"sv},
};

// The length test comes first so that memcmp never reads past the end: "WEBP" at offset 8 needs at
// least 12 bytes, and an empty file matches nothing.
bool matches(const Signature& s, std::span<const std::uint8_t> bytes) {
    return bytes.size() >= s.offset + s.magic.size() &&
           std::memcmp(bytes.data() + s.offset, s.magic.data(), s.magic.size()) == 0;
}

} // namespace

std::string_view content_type_for(std::string_view requested_path,
                                  std::span<const std::uint8_t> bytes) {
    // The first match in table order wins. An ".svg" path skips the signatures and is settled by
    // its extension alone.
    if (!requested_path.ends_with(".svg"))
        for (const auto& s : kSignatures)
            if (matches(s, bytes)) return s.type;
    // The search covers the whole path, not just the last component: "v1.2/about" gives the
    // extension "2/about", which is in no table, so the result is "text/html".
    const std::size_t dot = requested_path.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view extension = requested_path.substr(dot + 1);
        for (const auto& e : kExtensions)
            if (e.extension == extension) return e.type;
    }
    return "text/html";
}

} // namespace vexil::config
