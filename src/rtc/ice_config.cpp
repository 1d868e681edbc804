/*
 * Turns the page's configuration into a list of ICE servers and judges their URLs, as two separate
 * steps. read_config checks only the JSON's shape and keeps URLs as plain text, so a configuration
 * it accepts may still hold a URL that cannot be used. check_ice_servers finds that out by passing
 * each URL through parse_ice_url, and it drops the parsed result, keeping only the verdict. Errors
 * travel up unchanged from the innermost reader, and the first one ends the work.
 */
#include "rtc/ice_config.hpp"

#include <arpa/inet.h>

#include <cctype>
#include <string_view>

namespace vexil::rtc {

namespace {

// Reads an object's member the lenient way the reader does elsewhere: absent and null alike,
// a repeated member refused.
Result<const Json*> member(const Json& object, std::string_view key) {
    if (count_members(object, key) > 1) return error("duplicate field `" + std::string(key) + "`");
    const Json* v = json_member(object, key);
    if (v == nullptr || v->is_null()) return static_cast<const Json*>(nullptr);
    return v;
}

// Leaves `out` untouched when the member is absent or null, so the caller's initial value, an
// empty string here, stands for "not given".
Status read_text(const Json& object, std::string_view key, std::string& out) {
    auto v = member(object, key);
    if (!v) return fail(v);
    if (*v == nullptr) return {};
    if (!(*v)->is_string()) return error(invalid_type_text(**v, "a string"));
    out = (*v)->get<std::string>();
    return {};
}

Result<IceServer> read_server(const Json& value) {
    if (!value.is_object()) return error(invalid_type_text(value, "struct IceServer"));
    IceServer server;
    if (count_members(value, "urls") > 1) return error("duplicate field `urls`");
    if (const Json* urls = json_member(value, "urls")) {
        // Null is not an empty list here: only absence is.
        if (!urls->is_array()) return error(invalid_type_text(*urls, "a sequence"));
        for (const Json& url : *urls) {
            if (!url.is_string()) return error(invalid_type_text(url, "a string"));
            server.urls.push_back(url.get<std::string>());
        }
    }
    if (auto s = read_text(value, "username", server.username); !s) return fail(s);
    if (auto s = read_text(value, "credential", server.credential); !s) return fail(s);
    return server;
}

bool host_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

} // namespace

Result<IceConfiguration> read_config(const Json& value) {
    if (!value.is_object()) return error(invalid_type_text(value, "struct Config"));
    IceConfiguration config;
    if (count_members(value, "iceServers") > 1) return error("duplicate field `iceServers`");
    if (const Json* servers = json_member(value, "iceServers")) {
        if (!servers->is_array()) return error(invalid_type_text(*servers, "a sequence"));
        for (const Json& entry : *servers) {
            auto server = read_server(entry);
            if (!server) return fail(server);
            // An entry without URLs is dropped, but only after it has been read in full, so a
            // username of the wrong type in it still fails the whole configuration.
            if (!server->urls.empty()) config.servers.push_back(std::move(*server));
        }
    }
    std::string policy;
    if (auto s = read_text(value, "iceTransportPolicy", policy); !s) return fail(s);
    // Only the exact text "relay" restricts the connection; an absent, null or unknown policy
    // means no restriction and is not an error.
    config.relay_only = policy == "relay";
    return config;
}

// Cuts the URL from the outside in: scheme, query, then host and port. "turn:host?transport=tcp"
// gives turn set, secure unset, host "host", port 3478 by default and transport "tcp".
Result<IceUrl> parse_ice_url(const std::string& url) {
    IceUrl out;
    const auto colon = url.find(':');
    if (colon == std::string::npos) return error("unknown scheme type");
    const std::string_view scheme = std::string_view(url).substr(0, colon);
    if (scheme == "stun" || scheme == "stuns" || scheme == "turn" || scheme == "turns") {
        // The first and last letters are enough only because the scheme is already known to be one
        // of the four; the comparison is case-sensitive.
        out.turn = scheme[0] == 't';
        out.secure = scheme.back() == 's';
    } else {
        return error("unknown scheme type");
    }
    std::string_view rest = std::string_view(url).substr(colon + 1);
    std::string_view query;
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    std::string_view port;
    // An IPv6 address has colons of its own, so it must stand in brackets for the port's colon to
    // be found. With the closing bracket at index 4, the host is the three characters from index
    // 1.
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return error("invalid hostname");
        out.host = std::string(rest.substr(1, close - 1));
        out.ipv6 = true;
        in6_addr addr{};
        if (inet_pton(AF_INET6, out.host.c_str(), &addr) != 1) return error("invalid hostname");
        rest = rest.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return error("invalid hostname");
            port = rest.substr(1);
            if (port.empty()) return error("invalid port");
        }
    } else {
        const auto c = rest.find(':');
        // Without a colon `c` is npos and the whole rest is the host.
        out.host = std::string(rest.substr(0, c));
        if (c != std::string_view::npos) {
            port = rest.substr(c + 1);
            if (port.empty()) return error("invalid port");
        }
        if (out.host.empty()) return error("invalid hostname");
        for (char ch : out.host)
            if (!host_char(ch)) return error("invalid hostname");
    }
    out.port = out.secure ? 5349 : 3478;
    if (!port.empty()) {
        unsigned value = 0;
        for (char ch : port) {
            // Testing the value before it grows keeps it small however many digits follow: 6553
            // may still take a digit and reach at most 65539, which the range check below refuses,
            // while 6554 may not.
            if (ch < '0' || ch > '9' || value > 6553) return error("invalid port");
            value = value * 10 + static_cast<unsigned>(ch - '0');
        }
        if (value == 0 || value > 65535) return error("invalid port");
        out.port = value;
    }
    // The second test catches a bare "?" at the end, whose query is empty but still present; it is
    // refused as an invalid query. Only turn and turns URLs may carry a query at all.
    if (!query.empty() || url.find('?') != std::string::npos) {
        if (!out.turn) return error("invalid query");
        if (query == "transport=udp")
            out.transport = "udp";
        else if (query == "transport=tcp")
            out.transport = "tcp";
        else if (query.substr(0, 10) == "transport=")
            return error("invalid transport protocol");
        else
            return error("invalid query");
    }
    return out;
}

// One bad URL refuses the whole list. Credentials are asked for only once a turn or turns URL has
// parsed, so stun servers may leave them empty, and a malformed URL is reported before missing
// credentials.
Status check_ice_servers(const std::vector<IceServer>& servers) {
    for (const IceServer& server : servers) {
        for (const std::string& url : server.urls) {
            auto parsed = parse_ice_url(url);
            if (!parsed) return fail(parsed);
            if (parsed->turn && (server.username.empty() || server.credential.empty()))
                return error("turn server credentials required");
        }
    }
    return {};
}

} // namespace vexil::rtc
