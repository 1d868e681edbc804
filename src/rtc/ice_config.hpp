// The connection configuration a page hands to rtc_create and rtc_set_configuration: its ICE
// servers and transport policy, read from the `config` argument with the framework's argument
// texts, and the check of each server URL that the stack makes when it takes a configuration.
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace vexil::rtc {

struct IceServer {
    std::vector<std::string> urls;
    std::string username;
    std::string credential;
};

struct IceConfiguration {
    // Only servers with at least one URL, in the page's order.
    std::vector<IceServer> servers;
    bool relay_only = false;
};

// Reads a `Config` object. The error is the reader's mismatch text, which the command puts
// behind the framework's "invalid args" prefix.
Result<IceConfiguration> read_config(const Json& value);

// One STUN or TURN URL taken apart (RFC 7064, RFC 7065).
struct IceUrl {
    bool turn = false;
    bool secure = false;
    std::string host; // without the brackets of an IPv6 literal
    bool ipv6 = false;
    unsigned port = 0;
    // "udp" or "tcp"; only TURN URLs may name one.
    std::string transport;
};

Result<IceUrl> parse_ice_url(const std::string& url);

// Checks every server the way the stack does before taking a configuration: each URL must
// parse, and a TURN URL needs a user name and a credential. The first failure's text.
Status check_ice_servers(const std::vector<IceServer>& servers);

} // namespace vexil::rtc
