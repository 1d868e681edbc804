#include "framework/text_glob.hpp"

namespace vexil {

TextGlob::TextGlob(std::string text) : text_(std::move(text)) {
    for (char c : text_) {
        if (c == '*') {
            // Consecutive stars mean the same as one.
            if (tokens_.empty() || tokens_.back().kind != Kind::any_run)
                tokens_.push_back({Kind::any_run, {}});
        } else if (c == '?') {
            tokens_.push_back({Kind::any_one, {}});
        } else {
            if (tokens_.empty() || tokens_.back().kind != Kind::text)
                tokens_.push_back({Kind::text, {}});
            tokens_.back().text.push_back(c);
        }
    }
}

bool TextGlob::matches(std::string_view s) const {
    return match_from(0, s);
}

// Tries every split only at a star, and a star is never followed by another star, so the work
// stays small for the short patterns used here.
bool TextGlob::match_from(std::size_t i, std::string_view s) const {
    for (; i < tokens_.size(); ++i) {
        const Token& t = tokens_[i];
        switch (t.kind) {
        case Kind::text:
            if (!s.starts_with(t.text)) return false;
            s.remove_prefix(t.text.size());
            break;
        case Kind::any_one:
            if (s.empty()) return false;
            s.remove_prefix(1);
            break;
        case Kind::any_run:
            if (i + 1 == tokens_.size()) return true;
            for (std::size_t skip = 0; skip <= s.size(); ++skip)
                if (match_from(i + 1, s.substr(skip))) return true;
            return false;
        }
    }
    return s.empty();
}

} // namespace vexil
