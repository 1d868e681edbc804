/*
 * Compiles a glob into tokens and runs them as a state machine over the text. State i means that
 * the tokens before i have matched so far, and state n, past the last token, means the whole glob
 * has. For each byte, matches moves the active states into next, and close then adds those
 * reachable without reading anything.
 */
#include "files/glob_match.hpp"

#include <algorithm>

namespace vexil::files {

PathGlob::PathGlob(std::string_view glob) {
    for (std::size_t i = 0; i < glob.size(); ++i) {
        const char c = glob[i];
        if (c == '?') {
            tokens_.push_back({Kind::one});
        } else if (c == '*' && i + 2 < glob.size() && glob[i + 1] == '*' && glob[i + 2] == '/') {
            i += 2;
            tokens_.push_back({Kind::dirs_entry});
            tokens_.push_back({Kind::dirs_body});
        } else if (c == '*' && i + 1 < glob.size() && glob[i + 1] == '*') {
            ++i;
            tokens_.push_back({Kind::any_run});
        } else if (c == '*') {
            tokens_.push_back({Kind::star});
        } else {
            tokens_.push_back({Kind::byte, static_cast<unsigned char>(c)});
        }
    }
}

void PathGlob::close(std::vector<char>& states) const {
    // Moves without a byte only go forward, so one pass in order reaches every state.
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
        if (!states[i]) continue;
        const Kind k = tokens_[i].kind;
        // A run may be empty, so the state after it is active at once.
        if (k == Kind::star || k == Kind::any_run) states[i + 1] = 1;
        if (k == Kind::dirs_entry) states[i + 2] = 1;
    }
}

bool PathGlob::matches(std::string_view text) const {
    const std::size_t n = tokens_.size();
    std::vector<char> states(n + 1, 0), next(n + 1, 0);
    states[0] = 1;
    close(states);
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        auto go = [&](std::size_t to) { next[to] = 1, any = true; };
        for (std::size_t i = 0; i < n; ++i) {
            if (!states[i]) continue;
            const Token& t = tokens_[i];
            switch (t.kind) {
            case Kind::byte:
                if (t.byte == b) go(i + 1);
                break;
            case Kind::one:
                if (b != '/') go(i + 1);
                break;
            case Kind::star:
                // Stays on the star; close then activates the state after it, where the run may
                // end.
                if (b != '/') go(i);
                break;
            case Kind::any_run: go(i); break;
            case Kind::dirs_entry:
            case Kind::dirs_body: {
                // Inside "**/" once a byte is read: any bytes, then a "/" ends the group.
                const std::size_t body = t.kind == Kind::dirs_entry ? i + 1 : i;
                go(body);
                if (b == '/') go(body + 1);
                break;
            }
            }
        }
        // With no active state left, no further byte can lead to a match.
        if (!any) return false;
        close(next);
        states.swap(next);
    }
    // Only the final state counts, so a glob that matches just the start of the text fails. An
    // empty glob matches only an empty text.
    return states[n] != 0;
}

bool glob_match(std::string_view glob, std::string_view text) {
    return PathGlob(glob).matches(text);
}

} // namespace vexil::files
