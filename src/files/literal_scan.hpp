// Finds the leftmost occurrence of any of a few literals in a text, as the prefilter of folder
// search: each literal is looked for by its rarest byte (a vectorised byte scan), then checked
// whole, and each literal's next occurrence is kept so that a text is scanned once per literal
// however often the search asks. A LiteralScan belongs to one thread.
#pragma once

#include "files/required_literals.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexil::files {

class LiteralScan {
public:
    explicit LiteralScan(const RequiredLiterals& literals);

    // Starts on a new text; find() then answers positions in it.
    void start(std::string_view text);

    // The start of the leftmost occurrence of any literal that starts at or after from, or npos.
    // Successive calls must not go back: from never decreases between two calls.
    std::size_t find(std::size_t from);

private:
    struct Needle {
        std::string bytes;   // lowercase when caseless
        std::size_t rare_at; // the offset of its rarest byte
        std::size_t next;    // its occurrence found last, at or after searched_from
        std::size_t searched_from;
    };

    // The first occurrence of needle starting at or after from.
    std::size_t find_one(const Needle& needle, std::size_t from) const;

    std::vector<Needle> needles_;
    bool caseless_;
    std::string_view text_;
};

} // namespace vexil::files
