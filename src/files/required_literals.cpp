#include "files/required_literals.hpp"

#include "files/ascii_case.hpp"

#include <algorithm>
#include <cstddef>

namespace vexil::files {

namespace {

// Bounds on the sets followed while reading a pattern: a set of alternatives past these is
// dropped (it tells nothing), so that "[ab][cd][ef]..." or long alternations stay cheap.
constexpr std::size_t kMaxExactStrings = 32;
constexpr std::size_t kMaxRequiredLiterals = 8;

using Set = std::vector<std::string>;

// What is known of the texts a piece of the pattern matches.
struct Info {
    // Every text it matches is one of these (nothing when they are not known or too many).
    std::optional<Set> exact;
    // Every text it matches contains one of these; empty when nothing is known.
    Set required;
};

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::size_t shortest_length(const Set& set) {
    std::size_t n = set.empty() ? 0 : set.front().size();
    for (const auto& s : set)
        n = std::min(n, s.size());
    return n;
}

// How well a set narrows the search: by its shortest literal, then by how few literals it holds.
// A set holding the empty string narrows nothing.
bool better(const Set& a, const Set& b) {
    const std::size_t la = shortest_length(a), lb = shortest_length(b);
    if (la != lb) return la > lb;
    return !a.empty() && a.size() < b.size();
}

void add_unique(Set& set, std::string s) {
    if (std::find(set.begin(), set.end(), s) == set.end()) set.push_back(std::move(s));
}

std::optional<Set> product(const Set& a, const Set& b) {
    if (a.size() * b.size() > kMaxExactStrings) return std::nullopt;
    Set out;
    for (const auto& x : a)
        for (const auto& y : b)
            add_unique(out, x + y);
    return out;
}

// Keeps the better of the known required set and a candidate, if the candidate is usable.
void consider(Set& best, const Set& candidate) {
    if (candidate.empty() || candidate.size() > kMaxRequiredLiterals) return;
    for (const auto& s : candidate)
        if (s.empty()) return;
    if (best.empty() || better(candidate, best)) best = candidate;
}

Info exactly(Set set) {
    Info info;
    consider(info.required, set);
    info.exact = std::move(set);
    return info;
}

Info unknown() {
    return {};
}

// A recursive-descent reader of the pattern that fails on anything it does not understand.
class Reader {
public:
    Reader(std::string_view pattern, bool caseless) : p_(pattern), caseless_(caseless) {}

    std::optional<Info> read() {
        Info info = alternation();
        if (failed_ || at_ != p_.size()) return std::nullopt;
        return info;
    }

private:
    bool done() const { return at_ >= p_.size(); }
    char peek(std::size_t ahead = 0) const {
        return at_ + ahead < p_.size() ? p_[at_ + ahead] : '\0';
    }
    Info fail() {
        failed_ = true;
        return unknown();
    }

    Info alternation() {
        std::vector<Info> branches{concatenation()};
        while (!failed_ && peek() == '|' && !done()) {
            ++at_;
            branches.push_back(concatenation());
        }
        if (branches.size() == 1) return std::move(branches.front());
        Info out;
        Set exact;
        bool all_exact = true;
        for (const auto& b : branches) {
            if (!b.exact) {
                all_exact = false;
                break;
            }
            for (const auto& s : *b.exact)
                add_unique(exact, s);
        }
        if (all_exact && exact.size() <= kMaxExactStrings) out.exact = exact;
        Set required;
        for (const auto& b : branches) {
            if (b.required.empty()) return out;
            for (const auto& s : b.required)
                add_unique(required, s);
        }
        consider(out.required, required);
        return out;
    }

    Info concatenation() {
        Info out;
        Set run{""};
        bool all_exact = true;
        while (!failed_ && !done() && peek() != '|' && peek() != ')') {
            const Info piece = repeat(atom());
            if (piece.exact) {
                if (auto joined = product(run, *piece.exact)) {
                    run = std::move(*joined);
                    continue;
                }
                consider(out.required, run);
                run = *piece.exact;
                all_exact = false;
                continue;
            }
            consider(out.required, run);
            consider(out.required, piece.required);
            run = {""};
            all_exact = false;
        }
        consider(out.required, run);
        if (all_exact) out.exact = run;
        return out;
    }

    // Reads a quantifier's "{n}", "{n,}" or "{n,m}"; sets min. A brace that could be read
    // differently by other engine versions fails the reading.
    bool braces(std::size_t& min) {
        std::size_t i = at_ + 1;
        const auto digits = [&] {
            const std::size_t from = i;
            while (i < p_.size() && p_[i] >= '0' && p_[i] <= '9')
                ++i;
            return i > from;
        };
        if (!digits()) return false;
        min = static_cast<std::size_t>(std::stoul(std::string(p_.substr(at_ + 1, i - at_ - 1))));
        if (i < p_.size() && p_[i] == ',') {
            ++i;
            digits();
        }
        if (i >= p_.size() || p_[i] != '}') return false;
        at_ = i + 1;
        return true;
    }

    Info repeat(Info atom) {
        while (!failed_ && !done()) {
            std::size_t min = 0;
            const char c = peek();
            if (c == '*' || c == '?' || c == '+') {
                ++at_;
                min = c == '+' ? 1 : 0;
                if (c == '?' && atom.exact) {
                    Set with_empty = *atom.exact;
                    add_unique(with_empty, "");
                    atom = exactly(std::move(with_empty));
                    lazy_or_possessive();
                    continue;
                }
            } else if (c == '{') {
                const char next = peek(1);
                if (next == ',' || next == ' ') return fail();
                if (next < '0' || next > '9') return atom; // a literal "{" follows
                if (!braces(min)) return fail();
            } else {
                return atom;
            }
            lazy_or_possessive();
            Info repeated;
            if (min >= 1) consider(repeated.required, atom.required);
            atom = std::move(repeated);
        }
        return atom;
    }

    void lazy_or_possessive() {
        if (peek() == '?' || peek() == '+') ++at_;
    }

    Info atom() {
        const char c = peek();
        switch (c) {
        case '(': return group();
        case '[': return char_class();
        case '.': ++at_; return unknown();
        case '^':
        case '$': ++at_; return exactly({""});
        case '\\': return escape();
        case '*':
        case '+':
        case '?': return fail();
        case '{':
            if (peek(1) == ',' || peek(1) == ' ' || (peek(1) >= '0' && peek(1) <= '9'))
                return fail();
            break;
        default: break;
        }
        return character();
    }

    Info group() {
        ++at_;
        if (peek() == '*') return fail();
        if (peek() == '?') {
            const std::string_view rest = p_.substr(at_ + 1);
            char close = 0;
            if (rest.starts_with(":")) {
                at_ += 2;
            } else if (rest.starts_with("P<")) {
                at_ += 3;
                close = '>';
            } else if (rest.starts_with("<") && !rest.starts_with("<=") &&
                       !rest.starts_with("<!")) {
                at_ += 2;
                close = '>';
            } else if (rest.starts_with("'")) {
                at_ += 2;
                close = '\'';
            } else {
                return fail();
            }
            if (close != 0) {
                while (!done() && (is_ascii_alnum(peek()) || peek() == '_'))
                    ++at_;
                if (peek() != close) return fail();
                ++at_;
            }
        }
        Info inner = alternation();
        if (failed_ || peek() != ')' || done()) return fail();
        ++at_;
        return inner;
    }

    // Passes over a bracketed class: one character of a set nothing here follows.
    Info char_class() {
        ++at_;
        if (peek() == '^') ++at_;
        if (peek() == ']') ++at_;
        while (!done() && peek() != ']') {
            if (peek() == '\\') {
                const char e = peek(1);
                if (e == 'Q' || e == 'E' || e == 'x' || e == 'o' || e == 'p' || e == 'P' ||
                    e == 'N' || e == 'c')
                    return fail();
                at_ += 2;
            } else if (peek() == '[' && (peek(1) == ':' || peek(1) == '.' || peek(1) == '=')) {
                const std::size_t end = p_.find(std::string{peek(1), ']'}, at_ + 2);
                if (end == std::string_view::npos) return fail();
                at_ = end + 2;
            } else {
                ++at_;
            }
        }
        if (done()) return fail();
        ++at_;
        return unknown();
    }

    Info escape() {
        const char e = peek(1);
        if (at_ + 1 >= p_.size()) return fail();
        if (!is_ascii_alnum(e) && static_cast<unsigned char>(e) < 0x80) {
            at_ += 2;
            return literal(std::string(1, e));
        }
        if (static_cast<unsigned char>(e) >= 0x80) {
            ++at_;
            return character();
        }
        at_ += 2;
        constexpr std::string_view kAssertions = "bBAzZG";
        constexpr std::string_view kOneCharacter = "wWdDsShHvV";
        if (kAssertions.find(e) != std::string_view::npos) return exactly({""});
        if (kOneCharacter.find(e) != std::string_view::npos) return unknown();
        if (e == 'N' && peek() != '{') return unknown();
        return fail();
    }

    // One character of the pattern, which stands for itself.
    Info character() {
        std::size_t len = 1;
        while (at_ + len < p_.size() && (static_cast<unsigned char>(p_[at_ + len]) & 0xC0) == 0x80)
            ++len;
        std::string ch(p_.substr(at_, len));
        at_ += len;
        return literal(std::move(ch));
    }

    // A literal character. Without case, only ASCII characters whose case partners are all
    // ASCII are followed: Unicode folding makes "k" match U+212A KELVIN SIGN and "s" match
    // U+017F LATIN SMALL LETTER LONG S, and a non-ASCII letter has partners of other lengths.
    Info literal(std::string ch) {
        if (!caseless_) return exactly({std::move(ch)});
        const char c = lower_ascii(ch.front());
        if (ch.size() > 1 || static_cast<unsigned char>(c) >= 0x80 || c == 'k' || c == 's')
            return unknown();
        return exactly({std::string(1, c)});
    }

    std::string_view p_;
    bool caseless_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

} // namespace

std::size_t RequiredLiterals::shortest() const {
    return shortest_length(any_of);
}

std::optional<RequiredLiterals> required_literals(std::string_view pattern, bool caseless) {
    auto info = Reader(pattern, caseless).read();
    if (!info || info->required.empty()) return std::nullopt;
    return RequiredLiterals{std::move(info->required), caseless};
}

} // namespace vexil::files
