/*
 * Generates a folder of files shaped like a built web interface, with chosen counts, sizes and
 * compressibility, and returns each file's relative path and size in the order written. The group
 * table drives it: each entry gives a range of sizes and a kind of content, which selects the
 * generator for the body. One random generator with a fixed seed passes through every step, so
 * adding, removing or reordering a draw changes all the names and bytes after it. The first script
 * written becomes the entry that the start page and the manifest name, so those two must come
 * after the groups.
 */
#include "bench/synthetic_web_ui.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string_view>

namespace vexil::bench {
namespace {

namespace fs = std::filesystem;
using Random = std::mt19937_64;

enum class Content { script, style, packed, wasm, text };

// Files of one kind in one folder, their sizes spread evenly on a log scale between the bounds.
struct Group {
    const char* folder;
    const char* stem;
    const char* extension;
    // The number at a scale of 100 percent.
    unsigned count;
    // Sizes include the signature, whose length is subtracted from them unsigned, so this must not
    // be smaller than the signature. The smallest .bcmap file, 100 bytes, has 1 byte of signature
    // and 99 of body.
    std::size_t min_size;
    std::size_t max_size;
    Content content;
    // Bytes every file of the group begins with (a file signature), may be empty.
    std::string_view signature;
};

using namespace std::string_view_literals;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// The sv suffix keeps the length of each signature. Without it the .wasm one, which begins with a
// zero byte, would become an empty string instead of 8 bytes.
const Group kGroups[] = {
    {"assets", "module", ".js", 329, 1 * kKiB, 300 * kKiB, Content::script, ""sv},
    {"assets", "style", ".css", 41, 2 * kKiB, 80 * kKiB, Content::style, ""sv},
    {"assets", "font", ".woff2", 90, 10 * kKiB, 120 * kKiB, Content::packed, "wOF2"sv},
    {"assets", "engine", ".wasm", 4, 800 * kKiB, 3500 * kKiB, Content::wasm, "\0asm\1\0\0\0"sv},
    {"pdfjs/cmaps", "map", ".bcmap", 168, 100, 40 * kKiB, Content::packed, "\xe0"sv},
    {"pdfjs/standard_fonts", "face", ".pfb", 38, 10 * kKiB, 200 * kKiB, Content::packed, ""sv},
    {"pdfjs/locale", "strings", ".ftl", 6, 4 * kKiB, 30 * kKiB, Content::text, ""sv},
    {"icons/night-city", "icon", ".png", 6, 300, 4 * kKiB, Content::packed, "\x89PNG\r\n\x1a\n"sv},
};

// The order matters: code_text picks the index from a geometric distribution, so the first word
// comes up in about 12% of picks, the second in about 10.6%, and so on down.
constexpr std::string_view kWords[] = {
    "const",  "let",      "function", "return",    "await",  "async",   "import",  "export",
    "this",   "document", "element",  "state",     "props",  "value",   "length",  "index",
    "render", "update",   "handler",  "event",     "target", "promise", "resolve", "reject",
    "board",  "page",     "layer",    "stroke",    "width",  "height",  "offset",  "scale",
    "invoke", "listen",   "payload",  "channel",   "buffer", "bytes",   "decoder", "stream",
    "null",   "true",     "false",    "undefined", "new",    "Map",     "Set",     "Array",
};
constexpr std::string_view kPunctuation[] = {"(",  ")",  "{", "}", ";", ",", ".", "=", "=>",
                                             "&&", "||", "?", ":", "[", "]", "+", "!"};

// Text that compresses about as well as minified bundler output: words of a small vocabulary,
// most often the first ones, with punctuation, numbers and short generated names between them.
std::string code_text(Random& random, std::size_t size, bool style) {
    std::string out;
    out.reserve(size + 32);
    std::geometric_distribution<std::size_t> word(0.12);
    while (out.size() < size) {
        // Three of the six outcomes fall through to the default, so half of the pieces are words.
        switch (random() % 6) {
        case 0: out += kPunctuation[random() % std::size(kPunctuation)]; break;
        case 1:
            out += std::to_string(random() % (style ? 200 : 100000));
            out += style ? "px;" : "";
            break;
        case 2:
            for (unsigned i = 0, n = 1 + static_cast<unsigned>(random() % 3); i < n; ++i)
                out += static_cast<char>('a' + random() % 26);
            break;
        // The distribution has no upper bound, so an index past the end is turned into the last
        // word.
        default: out += kWords[std::min(word(random), std::size(kWords) - 1)]; out += ' ';
        }
    }
    // The last piece may run past the size by a few characters; the cut makes the length exact, if
    // need be in the middle of a word.
    out.resize(size);
    return out;
}

std::string random_bytes(Random& random, std::size_t size) {
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(random());
    return out;
}

// Machine code: functions built from a pool of instruction runs, each run used again and again
// with a few changed bytes (indices and constants) in between, so that it compresses to about a
// third like a compiled module.
std::string wasm_body(Random& random, std::size_t size) {
    // 2000 runs of 4 to 28 bytes, about 32000 bytes in all. The pool is drawn anew for each file,
    // so two modules share no runs.
    std::vector<std::string> runs;
    for (int i = 0; i < 2000; ++i)
        runs.push_back(random_bytes(random, 4 + random() % 25));
    std::string out;
    out.reserve(size + 64);
    while (out.size() < size) {
        out += runs[random() % runs.size()];
        // 0 to 7 fresh bytes, which no earlier run predicts, follow each repeated one.
        out += random_bytes(random, random() % 8);
    }
    out.resize(size);
    return out;
}

std::string body_of(Content content, Random& random, std::size_t size) {
    switch (content) {
    case Content::script: return code_text(random, size, false);
    case Content::style:
    case Content::text: return code_text(random, size, true);
    case Content::packed: return random_bytes(random, size);
    case Content::wasm: return wasm_body(random, size);
    }
    // Reached only by a value outside the enumeration.
    throw std::logic_error("unknown content");
}

// "-" and 8 characters of the bundler's content-hash alphabet.
std::string content_hash(Random& random) {
    // 64 characters, which divides the generator's range evenly, so each is equally likely.
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
    std::string out = "-";
    for (int i = 0; i < 8; ++i)
        out += alphabet[random() % alphabet.size()];
    return out;
}

// The entry is a path relative to the folder, without a leading slash; the slash is added here.
std::string start_page(const std::string& entry) {
    return "<!doctype html><html lang=\"ru\"><head><meta charset=\"UTF-8\"><title>The Vexil</title>"
           "<script>(function(){try{var t=localStorage.getItem(\"vexil.theme\")||\"system\";"
           "document.documentElement.setAttribute(\"data-theme\",t===\"dark\"?\"dark\":\"light\");"
           "}catch(e){}})();</script><script type=\"module\" crossorigin src=\"/" +
           entry + "\"></script></head><body><div id=\"root\"></div></body></html>";
}

// The title goes in unescaped, so it must be plain text, and the nonce placeholder is written to
// the file as it stands.
std::string legal_page(const char* title) {
    return std::string("<!doctype html><html lang=\"en\"><head><title>") + title +
           "</title><style nonce=\"__VEXIL_STYLE_NONCE__\">body{margin:2rem}</style></head>"
           "<body><h1>" +
           title + "</h1></body></html>";
}

class Writer {
public:
    explicit Writer(const fs::path& folder) : folder_(folder) {}

    void write(const std::string& relative, const std::string& bytes) {
        const fs::path path = folder_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A failed open also leaves the stream in a failed state, so this one check covers opening
        // and writing. The file is listed only after it.
        if (!out) throw std::runtime_error("cannot write " + path.string());
        files_.push_back({relative, bytes.size()});
    }

    // Moves the list out, so it is called once, after the last write.
    std::vector<SyntheticFile> take() { return std::move(files_); }

private:
    fs::path folder_;
    std::vector<SyntheticFile> files_;
};

} // namespace

std::vector<SyntheticFile> write_synthetic_web_ui(const fs::path& folder, unsigned scale_percent) {
    Random random(0x5eed'ab1e);
    Writer writer(folder);
    std::string entry;
    for (const Group& group : kGroups) {
        // Integer division, with at least one file per group: at 10 percent the 41 style sheets
        // become 4, and the 4 .wasm files become 1 instead of 0.
        const unsigned count = std::max(1u, group.count * scale_percent / 100);
        const double ratio = static_cast<double>(group.max_size) / group.min_size;
        for (unsigned i = 0; i < count; ++i) {
            // A single file gets the largest size, which also avoids dividing zero by zero.
            const double step = count == 1 ? 1.0 : static_cast<double>(i) / (count - 1);
            // Equal steps multiply the size by equal factors. Of 41 style sheets from 2 to 80 KiB,
            // the middle one has step 0.5 and 2048 * sqrt(40), or 12952 bytes, far below the
            // arithmetic middle of 41 KiB.
            const auto size = static_cast<std::size_t>(group.min_size * std::pow(ratio, step));
            // Files of a group differ in name only by the hash, which has 48 random bits.
            const std::string relative = std::string(group.folder) + "/" + group.stem +
                                         content_hash(random) + group.extension;
            if (entry.empty() && group.content == Content::script) entry = relative;
            writer.write(relative,
                         std::string(group.signature) +
                             body_of(group.content, random, size - group.signature.size()));
        }
    }
    // From here on the files do not depend on the scale: 13 are written at any percentage.
    writer.write("index.html", start_page(entry));
    writer.write("terms.html", legal_page("Terms of Service"));
    writer.write("privacy.html", legal_page("Privacy Policy"));
    writer.write("site.webmanifest", "{\"name\":\"The Vexil\",\"start_url\":\".\"}");
    writer.write("site-night-city.webmanifest", "{\"name\":\"The Vexil\",\"start_url\":\".\"}");
    writer.write(".vite/manifest.json", "{\"index.html\":{\"file\":\"" + entry + "\"}}");
    for (const char* icon : {"favicon.ico", "favicon.svg", "apple-touch-icon.png", "icon-192.png",
                             "icon-512.png", "icon-maskable-512.png", "LICENSE"})
        writer.write(icon, random_bytes(random, 600));
    return writer.take();
}

} // namespace vexil::bench
