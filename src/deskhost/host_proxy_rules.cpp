/*
 * Decides which requests may go on to the desk host: a request passes only if it matches a fixed
 * table of methods and paths, and everything else is refused. read_desktop_request() checks just
 * the JSON types and fills a DesktopRequest. check_desktop_request() then applies the rules in
 * order, path shape, route and query, headers, body, and the first failure ends it; what passes is
 * moved into a ProxyRequest. The methods in the tables are upper case, so route_allowed() relies
 * on the caller having raised the method.
 */
#include "deskhost/host_proxy_rules.hpp"

#include "base/base64.hpp"
#include "base/random.hpp"

#include <algorithm>

namespace vexil::deskhost {

namespace {

enum class Verbs { get, post, put, get_post };
enum class QueryRule { none, after, since };

struct Route {
    Verbs verbs;
    std::string_view pieces; // after the room id, "/"-separated; {preview} and {index} are slots
    // Read for GET alone; a POST on the same row may carry no query.
    QueryRule get_query = QueryRule::none;
};

constexpr std::string_view kRoomPrefix = "/api/rooms/";

constexpr std::pair<Verbs, std::string_view> kTopRoutes[] = {
    {Verbs::get, "/healthz"},           {Verbs::post, "/api/join"},
    {Verbs::post, "/api/host/start"},   {Verbs::post, "/api/host/online"},
    {Verbs::post, "/api/desktop/pair"}, {Verbs::get_post, "/api/desktop/profile"},
};

// Searched from the top, and the first row matching both method and pieces decides alone, query
// included. The row with empty pieces stands for the bare room id.
constexpr Route kRoomRoutes[] = {
    {Verbs::get, ""},
    {Verbs::get, "chat", QueryRule::after},
    {Verbs::post, "chat"},
    {Verbs::get, "board", QueryRule::since},
    {Verbs::post, "board"},
    {Verbs::post, "leave"},
    {Verbs::post, "invite"},
    {Verbs::post, "revoke"},
    {Verbs::get_post, "presence"},
    {Verbs::get_post, "playback"},
    {Verbs::get_post, "previews"},
    {Verbs::get, "previews/{preview}"},
    {Verbs::post, "previews/{preview}/complete"},
    {Verbs::put, "previews/{preview}/chunks/{index}"},
    {Verbs::post, "call/signal"},
    {Verbs::post, "call/leave"},
    {Verbs::post, "call/join"},
    {Verbs::post, "call/poll"},
    {Verbs::post, "peer/signal"},
    {Verbs::post, "peer/leave"},
    {Verbs::post, "peer/join"},
    {Verbs::post, "peer/poll"},
};

bool verb_matches(Verbs verbs, std::string_view method) {
    switch (verbs) {
    case Verbs::get: return method == "GET";
    case Verbs::post: return method == "POST";
    case Verbs::put: return method == "PUT";
    case Verbs::get_post: return method == "GET" || method == "POST";
    }
    return false;
}

bool all_digits(std::string_view text, std::size_t min, std::size_t max) {
    return text.size() >= min && text.size() <= max &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A query rule allows the empty query, or its one parameter with 1 to 16 digits.
bool query_matches(QueryRule rule, std::string_view query) {
    if (query.empty()) return true;
    // "after=42" passes the rule after; "after=", "after=4x" and "after=1&b=2" do not, as only
    // digits may follow the name. For none the name chosen here is not used.
    const std::string_view name = rule == QueryRule::after ? "after=" : "since=";
    return rule != QueryRule::none && query.starts_with(name) &&
           all_digits(query.substr(name.size()), 1, 16);
}

// Splits at every "/": "a//b" gives an empty piece, which matches nothing.
std::vector<std::string_view> split_pieces(std::string_view text) {
    std::vector<std::string_view> out;
    for (;;) {
        const std::size_t slash = text.find('/');
        out.push_back(text.substr(0, slash));
        if (slash == std::string_view::npos) return out;
        text.remove_prefix(slash + 1);
    }
}

bool pieces_match(std::string_view pattern, const std::vector<std::string_view>& rest) {
    // Needs its own test: split_pieces("") gives one empty piece, which would never equal the
    // empty list left after a bare room id. A trailing slash leaves one empty piece in rest and so
    // is refused.
    if (pattern.empty()) return rest.empty();
    const auto want = split_pieces(pattern);
    if (want.size() != rest.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i] == "{preview}" ? !is_canonical_uuid(rest[i])
            : want[i] == "{index}" ? !all_digits(rest[i], 1, 8)
                                   : want[i] != rest[i])
            return false;
    }
    return true;
}

bool room_route_allowed(std::string_view method, std::string_view rest, std::string_view query) {
    auto pieces = split_pieces(rest);
    if (!is_canonical_uuid(pieces.front())) return false;
    pieces.erase(pieces.begin());
    for (const Route& r : kRoomRoutes) {
        if (!verb_matches(r.verbs, method) || !pieces_match(r.pieces, pieces)) continue;
        // Returns on the first hit, so a wrong query is final. For GET with "chat" and "after=42"
        // the pieces match the chat row and its rule is after, so the result is true; the same
        // query with POST meets none and is refused.
        return query_matches(method == "GET" ? r.get_query : QueryRule::none, query);
    }
    return false;
}

// Judges the path together with its query. Refusing "%" means no character can arrive in escaped
// form, so the tables can be compared with the text as it stands; a leading "//" would read as a
// host name in a URL reference.
bool path_well_formed(std::string_view path) {
    if (path.empty() || path.size() > 256 || path.front() != '/' || path.starts_with("//"))
        return false;
    return std::all_of(path.begin(), path.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c >= 0x20 && c <= 0x7E && c != '#' && c != '%' && c != '\\';
    });
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        return lower(x) == lower(y);
    });
}

bool valid_authorization(std::string_view value) {
    if (!value.starts_with("Bearer ")) return false;
    const std::string_view token = value.substr(7);
    return token.empty() || (token.size() == 43 && !has_non_token_char(token));
}

// Each of the two headers may come once. Names differing only in letter case stay separate entries
// in read_headers(), so "Authorization" beside "authorization" is caught here as a repeat. Content
// types must match to the letter: "application/json; charset=utf-8" is refused.
Status check_headers(const Headers& headers) {
    bool authorization = false;
    bool content_type = false;
    for (const Header& h : headers) {
        if (equals_ignoring_case(h.name, "authorization")) {
            if (authorization || !valid_authorization(h.value))
                return error("Invalid room authorization header");
            authorization = true;
        } else if (equals_ignoring_case(h.name, "content-type")) {
            if (content_type ||
                (h.value != "application/octet-stream" && h.value != "application/json"))
                return error("Invalid room content type");
            content_type = true;
        } else {
            return error("Unsupported desktop room request header");
        }
    }
    return {};
}

Result<Bytes> decode_body(const std::optional<std::string>& text) {
    if (!text) return Bytes();
    if (text->size() > kMaxBodyBase64) return error("Desktop room request is too large");
    auto body = base64_decode(*text);
    if (!body) return error("Invalid desktop room body");
    if (body->size() > kMaxRequestBody) return error("Desktop room request is too large");
    return std::move(*body);
}

// Gives 10000 ms when none is named, 1 for 0, and caps at 35000, so 60000 becomes 35000. The cap
// is taken on the unsigned value, before it becomes a signed duration.
std::chrono::milliseconds time_limit(std::optional<std::uint64_t> ms) {
    if (!ms) return std::chrono::milliseconds(10000);
    if (*ms == 0) return std::chrono::milliseconds(1);
    return std::chrono::milliseconds(std::min<std::uint64_t>(*ms, 35000));
}

Result<std::string> read_text(const Json& v) {
    if (!v.is_string()) return error(invalid_type_text(v, "a string"));
    return v.get<std::string>();
}

Result<Headers> read_headers(const Json& v) {
    if (!v.is_object()) return error(invalid_type_text(v, "a map"));
    Headers out;
    for (const auto& [name, value] : v.get_ref<const Json::object_t&>()) {
        auto text = read_text(value);
        if (!text) return fail(text);
        auto same =
            std::find_if(out.begin(), out.end(), [&](const Header& h) { return h.name == name; });
        // Should a name repeat exactly, the last value wins and keeps the place of the first.
        if (same != out.end())
            same->value = std::move(*text);
        else
            out.push_back({name, std::move(*text)});
    }
    return out;
}

} // namespace

Result<DesktopRequest> read_desktop_request(const Json& value) {
    // The numbers in f[...] below follow the order of these rows, so moving a row means changing
    // them.
    static const RecordField kFields[] = {
        {"path"}, {"method"}, {"headers", false}, {"bodyBase64", false}, {"timeoutMs", false}};
    auto found = record_fields(value, kFields, "DesktopRequest");
    if (!found) return fail(found);
    const auto& f = *found;
    // A JSON null counts as a field left out.
    const auto given = [](const Json* v) { return v != nullptr && !v->is_null(); };
    DesktopRequest out;
    auto path = read_text(*f[0]);
    if (!path) return fail(path);
    out.path = std::move(*path);
    auto method = read_text(*f[1]);
    if (!method) return fail(method);
    out.method = std::move(*method);
    if (given(f[2])) {
        auto headers = read_headers(*f[2]);
        if (!headers) return fail(headers);
        out.headers = std::move(*headers);
    }
    if (given(f[3])) {
        auto body = read_text(*f[3]);
        if (!body) return fail(body);
        out.body_base64 = std::move(*body);
    }
    if (given(f[4])) {
        auto ms = json_u64(*f[4]);
        if (!ms) return fail(ms);
        out.timeout_ms = *ms;
    }
    return out;
}

bool route_allowed(std::string_view method, std::string_view route, std::string_view query) {
    if (route.starts_with(kRoomPrefix))
        return room_route_allowed(method, route.substr(kRoomPrefix.size()), query);
    for (const auto& [verbs, path] : kTopRoutes)
        if (path == route && verb_matches(verbs, method)) return query.empty();
    return false;
}

Result<ProxyRequest> check_desktop_request(DesktopRequest request) {
    ProxyRequest out;
    out.method = std::move(request.method);
    // Done before the route check, whose comparisons are case-sensitive: "get" becomes "GET".
    for (char& c : out.method)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!path_well_formed(request.path)) return error(std::string(kUnsupportedPathText));
    // The query starts after the first "?"; with no "?" substr(0, npos) takes the whole path.
    // route and query are views into request.path, which is why that string is moved only once the
    // checks are over.
    const std::size_t mark = request.path.find('?');
    const std::string_view path = request.path;
    const std::string_view route = path.substr(0, mark);
    const std::string_view query = mark == std::string_view::npos ? "" : path.substr(mark + 1);
    if (!route_allowed(out.method, route, query)) return error(std::string(kUnsupportedPathText));
    if (Status s = check_headers(request.headers); !s) return fail(s);
    auto body = decode_body(request.body_base64);
    if (!body) return fail(body);
    // The decoded size is tested, so a body text that decodes to nothing passes with GET.
    if (out.method == "GET" && !body->empty())
        return error("GET room requests cannot carry a body");
    out.path = std::move(request.path);
    out.headers = std::move(request.headers);
    out.body = std::move(*body);
    out.timeout = time_limit(request.timeout_ms);
    return out;
}

} // namespace vexil::deskhost
