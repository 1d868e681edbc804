/*
 * Walks the page once, from one "<" to the next, and collects the text of scripts without a src as
 * views into html, whose characters must outlive them. Comments are skipped whole; at a script
 * tag, read_open_tag finds where the text begins and find_nocase where it ends. An unclosed
 * comment or an unfinished script tag ends the scan, which keeps what it has found so far.
 */
#include "tools/inline_scripts.hpp"

#include <cctype>
#include <optional>

namespace vexil::tools {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char lower(char c) {
    // tolower is undefined for negative values other than EOF, and a plain char may be negative
    // for non-ASCII bytes.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// True when text at pos starts with word, ignoring ASCII case.
bool starts_with_nocase(std::string_view text, std::size_t pos, std::string_view word) {
    // pos must not exceed text.size(), or the unsigned difference wraps. word must be lower case,
    // since only text is folded.
    if (text.size() - pos < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lower(text[pos + i]) != word[i]) return false;
    return true;
}

// The position of the next case-insensitive occurrence of word at or after pos.
std::size_t find_nocase(std::string_view text, std::size_t pos, std::string_view word) {
    for (; pos + word.size() <= text.size(); ++pos)
        if (starts_with_nocase(text, pos, word)) return pos;
    return std::string_view::npos;
}

struct OpenTag {
    bool has_src = false;
    // Just past the closing ">" of the tag.
    std::size_t end = 0;
};

// Reads the attributes of a tag whose name ends at pos, up to its ">"; quoted values may hold ">".
std::optional<OpenTag> read_open_tag(std::string_view html, std::size_t pos) {
    OpenTag tag;
    while (pos < html.size()) {
        const char c = html[pos];
        if (c == '>') {
            tag.end = pos + 1;
            return tag;
        }
        if (is_space(c) || c == '/') {
            ++pos;
            continue;
        }
        // A stray "=" gives an empty name and is consumed below, so pos still moves forward.
        const std::size_t name_start = pos;
        while (pos < html.size() && !is_space(html[pos]) && html[pos] != '=' && html[pos] != '>' &&
               html[pos] != '/')
            ++pos;
        const std::string_view name = html.substr(name_start, pos - name_start);
        // The size check keeps srcset, which also starts with src, from counting.
        if (name.size() == 3 && starts_with_nocase(name, 0, "src")) tag.has_src = true;
        while (pos < html.size() && is_space(html[pos]))
            ++pos;
        if (pos < html.size() && html[pos] == '=') {
            ++pos;
            while (pos < html.size() && is_space(html[pos]))
                ++pos;
            if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
                const std::size_t close = html.find(html[pos], pos + 1);
                if (close == std::string_view::npos) return std::nullopt;
                pos = close + 1;
            } else {
                // A "/" does not end an unquoted value, so src=/a.js is read whole.
                while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>')
                    ++pos;
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::vector<std::string_view> inline_scripts(std::string_view html) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while ((pos = html.find('<', pos)) != std::string_view::npos) {
        if (html.compare(pos, 4, "<!--") == 0) {
            const std::size_t end = html.find("-->", pos + 4);
            if (end == std::string_view::npos) break;
            pos = end + 3;
            continue;
        }
        const std::size_t name_end = pos + 7;
        // The name must end here, so "<scripts>" is passed over.
        if (!starts_with_nocase(html, pos, "<script") ||
            (name_end < html.size() && !is_space(html[name_end]) && html[name_end] != '>' &&
             html[name_end] != '/')) {
            ++pos;
            continue;
        }
        const auto tag = read_open_tag(html, name_end);
        if (!tag) break;
        std::size_t close = find_nocase(html, tag->end, "</script");
        if (close == std::string_view::npos) close = html.size();
        if (!tag->has_src) out.push_back(html.substr(tag->end, close - tag->end));
        // Resuming at the closing tag leaves any "<" inside the script unscanned. In
        // "<script>a</script>" the text begins at 8 and close is 9, which gives "a".
        pos = close;
    }
    return out;
}

} // namespace vexil::tools
