// The GLib side of unicode_lower: GLib carries the Unicode case tables.
#include <algorithm>
#include <glib.h>

#include "files/unicode_lower.hpp"

namespace vexil::files {

std::string unicode_lower(std::string_view utf8) {
    const bool ascii = std::all_of(utf8.begin(), utf8.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string out(utf8);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    gchar* lower = g_utf8_strdown(utf8.data(), static_cast<gssize>(utf8.size()));
    std::string out(lower);
    g_free(lower);
    return out;
}

} // namespace vexil::files
